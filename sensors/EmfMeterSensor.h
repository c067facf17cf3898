#pragma once

#include "common/EMFReading.h"
#include "sensors/RecentValues.h"
#include "sensors/RelaySensor.h"

namespace vesk::halvane {

// The EMF meter as a sensor, fed by the meter reader: present while a meter is connected.
// Reading keys: "milligauss", "baseline_milligauss" (the median of the readings before,
// absent until there are enough), "meter_spike" (whether the meter reader's own spike rule
// flagged it). Score: anomalyscore::emfMeterScore against that median.
class EmfMeterSensor : public RelaySensor
{
    Q_OBJECT

public:
    // The baseline: the last five seconds of a meter polled ten times a second, and at
    // least one second of them.
    static constexpr std::size_t kBaselineReadings = 50;
    static constexpr std::size_t kMinBaselineReadings = 10;

    explicit EmfMeterSensor(QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("EMF Meter"); }
    SensorCategory category() const override { return SensorCategory::EMFMeter; }

public slots:
    void onEMFReading(const vesk::halvane::EMFReading &reading);
    void onMeterConnectionChanged(bool connected);

private:
    RecentValues<kBaselineReadings> m_recent;
};

} // namespace vesk::halvane
