/*
 * Scores each ambient light level against the median of the levels before it and publishes both as
 * one reading.
 */
#include "sensors/AmbientLightSensor.h"

#include "sensors/AnomalyScores.h"

#include <QJsonObject>

namespace vesk::halvane {

AmbientLightSensor::AmbientLightSensor(QObject *parent)
    : SensorProxyDevice(SensorProxyChannel::ambientLight(), parent)
{
}

void AmbientLightSensor::onValue(double level, const QString &unit)
{
    // The median is taken before adding, so a new level is never compared with itself.
    const double median = m_recent.median();
    m_recent.add(level);
    buildReading(QJsonObject{{QStringLiteral("level"), level}, {QStringLiteral("unit"), unit}},
                 anomalyscore::lightScore(level, median));
}

} // namespace vesk::halvane
