#pragma once

#include "common/VoiceDetectionEvent.h"
#include "sensors/RelaySensor.h"

namespace vesk::halvane {

// A voice detector as a sensor: a reading per detection, while an investigation runs. The
// radio detector is an RF Receiver sensor ("Radio Voice Detector"), the microphone's an Audio
// Capture one ("Investigator Microphone"); detectors are always there, so both are present
// from the start. Reading keys: "confidence", "energy_db", "detector_time" (seconds on the
// detector's audio clock) and, for the radio, "frequency_hz". Score:
// anomalyscore::voiceScore of the confidence.
class VoiceDetectorSensor : public RelaySensor
{
    Q_OBJECT

public:
    explicit VoiceDetectorSensor(VoiceSource source, QObject *parent = nullptr);

    QString name() const override;
    SensorCategory category() const override;
    VoiceSource source() const { return m_source; }

public slots:
    void onVoiceDetected(const vesk::halvane::VoiceDetectionEvent &event);

private:
    VoiceSource m_source;
};

} // namespace vesk::halvane
