/*
 * Base for every sensor: it holds identity, state, anomaly threshold and polling rate. It turns a
 * concrete sensor's data and score into a timestamped SensorReading, which it emits. Subclasses
 * drive it through setState and buildReading. Settings enter through the setters or fromJson, both
 * passing the same range checks.
 */
#include "sensors/SensorDevice.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vesk::halvane {

namespace {

float clampedThreshold(double threshold, float fallback)
{
    // NaN or infinity keeps the previous value; anything else is clamped, so 1.5 becomes 1.0 and
    // -0.2 becomes 0.0.
    if (!std::isfinite(threshold))
        return fallback;
    return float(std::clamp(threshold, 0.0, 1.0));
}

double flooredRate(double rate, double fallback)
{
    if (!std::isfinite(rate))
        return fallback;
    // A rate below kMinPollingRate, zero or negative included, is raised to it.
    return std::max(rate, SensorDevice::kMinPollingRate);
}

} // namespace

SensorDevice::SensorDevice(QObject *parent)
    : QObject(parent)
    , m_id(QUuid::createUuid())
    , m_creationTime(QDateTime::currentDateTimeUtc())
{
    // Registered so these types can pass through queued signal connections between threads.
    qRegisterMetaType<SensorReading>("vesk::halvane::SensorReading");
    qRegisterMetaType<SensorState>("vesk::halvane::SensorState");
    qRegisterMetaType<SensorCategory>("vesk::halvane::SensorCategory");
}

SensorDevice::~SensorDevice() = default;

SensorDeviceInfo SensorDevice::deviceInfo() const
{
    SensorDeviceInfo info;
    info.id = m_id;
    info.name = name();
    info.category = category();
    info.state = m_state;
    return info;
}

void SensorDevice::setPollingRate(double rate)
{
    m_pollingRate = flooredRate(rate, m_pollingRate);
}

void SensorDevice::setAnomalyThreshold(float threshold)
{
    m_anomalyThreshold = clampedThreshold(threshold, m_anomalyThreshold);
}

QJsonObject SensorDevice::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("id"), m_id.toString(QUuid::WithBraces));
    json.insert(QStringLiteral("name"), name());
    json.insert(QStringLiteral("category"), int(category()));
    json.insert(QStringLiteral("anomaly_threshold"), double(m_anomalyThreshold));
    json.insert(QStringLiteral("polling_rate"), m_pollingRate);
    return json;
}

void SensorDevice::fromJson(const QJsonObject &json)
{
    // Settings come from files: kept inside the same limits as the setters, so that a
    // threshold of 1.5 cannot silence a sensor and a rate of 0 cannot become an interval
    // of infinity in a concrete sensor.
    m_anomalyThreshold = clampedThreshold(
        json.value(QStringLiteral("anomaly_threshold")).toDouble(kDefaultAnomalyThreshold),
        kDefaultAnomalyThreshold);
    // A missing or non-numeric value reads as the default before the limits apply.
    m_pollingRate = flooredRate(json.value(QStringLiteral("polling_rate")).toDouble(kDefaultPollingRate),
                                kDefaultPollingRate);
}

void SensorDevice::setClock(std::shared_ptr<const SensorClock> clock)
{
    // Atomic store and load let the clock be swapped while another thread builds a reading.
    std::atomic_store(&m_clock, std::move(clock));
}

void SensorDevice::setState(SensorState newState)
{
    // A repeated state is neither logged nor signalled.
    if (newState == m_state)
        return;
    m_state = newState;
    qInfo().noquote() << "SensorDevice:" << name() << "state ->" << sensorStateToString(newState);
    emit stateChanged(newState);
}

SensorReading SensorDevice::buildReading(const QJsonObject &data, float anomalyScore)
{
    SensorReading reading;
    reading.sensorId = m_id;
    reading.category = category();
    reading.wallClock = QDateTime::currentDateTimeUtc();
    const std::shared_ptr<const SensorClock> clock = std::atomic_load(&m_clock);
    // Without a shared clock, the timestamp is wall-clock seconds since this object was created,
    // at millisecond resolution.
    reading.timestamp = clock ? clock->elapsedSeconds()
                              : double(m_creationTime.msecsTo(reading.wallClock)) / 1000.0;
    reading.data = data;
    reading.anomalyScore = anomalyScore;
    // The threshold is inclusive: with a threshold of 0.7, a score of exactly 0.7 is an anomaly.
    reading.isAnomaly = anomalyScore >= m_anomalyThreshold;
    emit readingAvailable(reading);
    // Every reading goes out on readingAvailable; anomalies also go out on anomalyDetected.
    if (reading.isAnomaly)
        emit anomalyDetected(reading);
    return reading;
}

} // namespace vesk::halvane
