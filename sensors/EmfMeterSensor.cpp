#include "sensors/EmfMeterSensor.h"

#include "sensors/AnomalyScores.h"

#include <QJsonObject>

#include <cmath>
#include <limits>

namespace vesk::halvane {

EmfMeterSensor::EmfMeterSensor(QObject *parent)
    : RelaySensor(false, parent)
{
    qRegisterMetaType<EMFReading>("vesk::halvane::EMFReading");
}

void EmfMeterSensor::onMeterConnectionChanged(bool connected)
{
    // Another meter, or the same one somewhere else: a new room to learn.
    if (connected)
        m_recent.clear();
    setPresent(connected);
}

void EmfMeterSensor::onEMFReading(const EMFReading &reading)
{
    if (!std::isfinite(reading.emfMilligauss))
        return;
    // The baseline follows the meter whether or not an investigation runs, so the first
    // reading of an investigation is judged like any other.
    const double median = m_recent.size() >= kMinBaselineReadings ? m_recent.median()
                                                                   : std::numeric_limits<double>::quiet_NaN();
    m_recent.add(reading.emfMilligauss);
    if (!isCapturing())
        return;
    QJsonObject data{{QStringLiteral("milligauss"), reading.emfMilligauss},
                     {QStringLiteral("meter_spike"), reading.isSpike}};
    if (!std::isnan(median))
        data.insert(QStringLiteral("baseline_milligauss"), median);
    buildReading(data, anomalyscore::emfMeterScore(reading.emfMilligauss, median));
}

} // namespace vesk::halvane
