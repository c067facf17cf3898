#pragma once

#include "sensors/SensorDevice.h"

namespace vesk::halvane {

// A sensor that measures nothing itself: it turns another engine's signals into readings
// (the meter reader's readings, a voice detector's detections, the wireless scanner's
// snapshots). It is present while its source can measure, Ready once initialized and present,
// and builds readings only while Capturing, that is while an investigation runs.
class RelaySensor : public SensorDevice
{
    Q_OBJECT

public:
    // A source that is always there (a voice detector) is present from the start.
    explicit RelaySensor(bool presentAtStart, QObject *parent = nullptr);

    void initialize() override;
    void startCapture() override;
    void stopCapture() override;
    void shutdown() override;

    bool isPresent() const { return m_present; }

protected:
    // The source appeared or went away; a sensor that lost its source stops capturing.
    void setPresent(bool present);
    // Called when capture starts, so that a new investigation does not judge its first
    // values against the last one's.
    virtual void onCaptureStarted() {}

private:
    bool m_present;
    bool m_initialized = false;
};

} // namespace vesk::halvane
