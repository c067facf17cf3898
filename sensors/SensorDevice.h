#pragma once

#include "common/SensorCategory.h"
#include "common/SensorDeviceInfo.h"
#include "common/SensorReading.h"
#include "common/SensorState.h"
#include "sensors/SensorClock.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

namespace vesk::halvane {

// The common base of every measuring device: identity, a logged state machine, an anomaly
// threshold, a polling rate, settings as JSON, and buildReading, which turns a measurement
// into a SensorReading and announces it. Concrete sensors derive from it.
class SensorDevice : public QObject
{
    Q_OBJECT

public:
    static constexpr float kDefaultAnomalyThreshold = 0.7f;
    static constexpr double kDefaultPollingRate = 10.0;
    static constexpr double kMinPollingRate = 0.1;

    explicit SensorDevice(QObject *parent = nullptr);
    ~SensorDevice() override;

    virtual QString name() const = 0;
    virtual SensorCategory category() const = 0;
    virtual SensorDeviceInfo deviceInfo() const;
    virtual void initialize() = 0;   // Discovered -> Ready
    virtual void startCapture() = 0; // begin producing readings
    virtual void stopCapture() = 0;
    virtual void shutdown() = 0;     // release the device
    virtual void setPollingRate(double rate);
    virtual QJsonObject toJson() const;
    virtual void fromJson(const QJsonObject &json);

    QUuid id() const { return m_id; }
    SensorState state() const { return m_state; }
    bool isCapturing() const { return m_state == SensorState::Capturing; }

    // Clamped to 0 … 1; a value that is not a number leaves the threshold as it is.
    void setAnomalyThreshold(float threshold);
    float anomalyThreshold() const { return m_anomalyThreshold; }
    double pollingRate() const { return m_pollingRate; }

    // The time base of this sensor's readings. With a clock (the sensor hub hands its
    // session clock to every sensor it registers) readings are stamped on it; without one,
    // with the seconds since this sensor was created.
    void setClock(std::shared_ptr<const SensorClock> clock);

signals:
    void readingAvailable(const vesk::halvane::SensorReading &reading);
    void anomalyDetected(const vesk::halvane::SensorReading &reading);
    void stateChanged(vesk::halvane::SensorState newState);
    void errorOccurred(const QString &message);

protected:
    void setState(SensorState newState);
    SensorReading buildReading(const QJsonObject &data, float anomalyScore);

private:
    QUuid m_id;
    SensorState m_state = SensorState::Disconnected;
    float m_anomalyThreshold = kDefaultAnomalyThreshold;
    double m_pollingRate = kDefaultPollingRate;
    QDateTime m_creationTime;
    // Read by buildReading on the sensor's thread, replaced on the hub's: atomic access.
    std::shared_ptr<const SensorClock> m_clock;
};

} // namespace vesk::halvane
