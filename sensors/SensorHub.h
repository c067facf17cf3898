#pragma once

#include "common/InvestigationSession.h"
#include "common/MultiSensorAnomaly.h"
#include "common/SensorCategory.h"
#include "common/SensorDeviceInfo.h"
#include "common/SensorReading.h"
#include "common/USBDeviceDescriptor.h"
#include "sensors/SensorClock.h"
#include "sensors/SensorDevice.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <deque>
#include <memory>

namespace vesk::halvane {

class USBDeviceManager;

// The multi-sensor layer: a registry of sensors, an investigation session over them with
// its counters, and the search for anomalous readings of several sensors close together in
// time. Every registered sensor stamps its readings on the hub's session clock, so all
// readings share one time axis with the hub's "now". A sensor that becomes ready while an
// investigation is active (its device came back, or appeared late) joins it at once.
class SensorHub : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRecentAnomalies = 200;
    // Multi-sensor anomalies kept for anomalyHistory(); the oldest go first. Without a
    // bound a night of noisy sensors would grow it until memory runs out.
    static constexpr int kMaxAnomalyHistory = 1000;

    explicit SensorHub(QObject *parent = nullptr);
    ~SensorHub() override;

    QUuid registerSensor(const std::shared_ptr<SensorDevice> &sensor);
    // Registers the sensor as soon as its state leaves Disconnected, at once if it has
    // already: a sensor whose device is missing stays out of the registry (and the log)
    // until the device is there. Joins an active investigation when it comes.
    void registerWhenPresent(const std::shared_ptr<SensorDevice> &sensor);
    void unregisterSensor(const QUuid &id);
    std::shared_ptr<SensorDevice> sensor(const QUuid &id) const;
    QList<std::shared_ptr<SensorDevice>> allSensors() const;
    QList<std::shared_ptr<SensorDevice>> sensorsByCategory(SensorCategory category) const;
    int sensorCount() const { return int(m_sensors.size()); }
    // Every registered sensor's description with its current state, in identifier order.
    QVector<SensorDeviceInfo> sensorInfos() const;
    USBDeviceManager *usbManager() const { return m_usbManager; }
    void startAllSensors();
    void stopAllSensors();
    void setGlobalAnomalyThreshold(float threshold);

    QUuid startSession(const QString &name, const QString &location);
    void stopSession();
    void pauseSession();
    void resumeSession();
    void setInvestigationState(InvestigationState state);
    InvestigationState investigationState() const { return m_state; }
    InvestigationSession currentSession() const { return m_session; }
    // Seconds on the session clock: since the last startSession, or since the hub was
    // created when no session has started yet.
    double sessionElapsedSeconds() const { return m_clock->elapsedSeconds(); }

    void setCorrelationWindowMs(std::uint32_t ms) { m_correlationWindowMs = ms; }
    void setMinCorrelatedSensors(std::uint32_t n) { m_minCorrelatedSensors = n < 2 ? 2 : n; }
    QVector<MultiSensorAnomaly> anomalyHistory() const;

signals:
    void sensorReadingReceived(const vesk::halvane::SensorReading &reading);
    void sensorAnomalyDetected(const vesk::halvane::SensorReading &reading);
    void multiSensorAnomalyDetected(const vesk::halvane::MultiSensorAnomaly &anomaly);
    void sensorListChanged();
    void investigationStateChanged(vesk::halvane::InvestigationState newState);
    void statusSummary(const QString &summary);
    // The registered sensors changed, or the state of one of them: all of them as they are now.
    void sensorsChanged(const QVector<vesk::halvane::SensorDeviceInfo> &sensors);
    // The USB discovery's list of attached devices changed: the whole list.
    void devicesChanged(const QList<vesk::halvane::USBDeviceDescriptor> &devices);
    // An investigation started, with the devices attached at its start.
    void sessionStarted(const vesk::halvane::InvestigationSession &session);

public slots:
    void onSensorReading(const vesk::halvane::SensorReading &reading);
    void onSensorAnomaly(const vesk::halvane::SensorReading &reading);
    void onUSBDeviceConnected(const vesk::halvane::USBDeviceDescriptor &device);
    void onUSBDeviceDisconnected(const vesk::halvane::USBDeviceDescriptor &device);
    // Initializes every sensor it holds or waits for and, for a positive interval, starts the
    // USB discovery: called on the hub's own thread (queued), so that the sensors set up their
    // devices, timers and bus connections where they will run.
    void startSensors(int deviceRescanMs);
    // Announces the sensors and the devices as they are now (sensorsChanged, devicesChanged),
    // for a display that starts listening after the hub has started.
    void announceState();
    // A recording started or stopped: the investigation follows it, named as the recording.
    void onRecordingStarted(const vesk::halvane::InvestigationSession &session);
    void onRecordingStopped();

private:
    void checkMultiSensorCorrelation();
    void purgeExpiredAnomalies();
    QString generateAnomalySummary(const MultiSensorAnomaly &anomaly) const;
    void changeState(InvestigationState state);
    void onRegisteredStateChanged(SensorDevice *sensor, SensorState state);
    void announceSensors();

    QMap<QUuid, std::shared_ptr<SensorDevice>> m_sensors;
    // Sensors waiting for their device, with the connection that registers them.
    struct Waiting
    {
        std::shared_ptr<SensorDevice> sensor;
        QMetaObject::Connection connection;
    };
    QMap<QUuid, Waiting> m_waiting;
    // Set while the hub itself starts or stops capture: those state changes are its own.
    bool m_changingCapture = false;
    USBDeviceManager *m_usbManager = nullptr;
    InvestigationSession m_session;
    std::shared_ptr<SensorClock> m_clock; // handed to every registered sensor
    std::deque<SensorReading> m_recentAnomalies;
    std::deque<MultiSensorAnomaly> m_anomalyHistory;
    std::uint32_t m_correlationWindowMs = 1000;
    std::uint32_t m_minCorrelatedSensors = 2;
    InvestigationState m_state = InvestigationState::Idle;
};

} // namespace vesk::halvane

