/*
 * Each heading from the proxy becomes a reading, scored against the circular mean of the headings
 * before it.
 */
#include "sensors/CompassSensor.h"

#include "sensors/AnomalyScores.h"

#include <QJsonObject>

namespace vesk::halvane {

CompassSensor::CompassSensor(QObject *parent)
    : SensorProxyDevice(SensorProxyChannel::compass(), parent)
{
}

void CompassSensor::onValue(double heading, const QString &)
{
    // Taken before adding, so a heading is never judged against itself; NaN until a first heading
    // has arrived.
    const double mean = m_recent.circularMeanDegrees();
    m_recent.add(heading);
    buildReading(QJsonObject{{QStringLiteral("heading_deg"), heading}}, anomalyscore::compassScore(heading, mean));
}

} // namespace vesk::halvane
