/*
 * Keeps the registry of sensors and runs an investigation session over them. Sensors enter through
 * registerSensor, or through registerWhenPresent once their state leaves Disconnected; each gets
 * the hub's clock and has its readings and anomalies routed into onSensorReading and
 * onSensorAnomaly, which count them in the session. startSession, pauseSession, resumeSession and
 * stopSession move the investigation state and start or stop capture. A registered sensor that
 * turns Ready or Suspended while the investigation is active is started by
 * onRegisteredStateChanged, unless the hub's own capture calls, marked by m_changingCapture,
 * caused the change. Anomalies wait in a bounded queue until checkMultiSensorCorrelation groups
 * readings of different sensors within the correlation window into multi-sensor anomalies.
 */
#include "sensors/SensorHub.h"

#include "sensors/USBDeviceManager.h"

#include <QDateTime>
#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vesk::halvane {

SensorHub::SensorHub(QObject *parent)
    : QObject(parent)
    , m_usbManager(new USBDeviceManager(this))
    , m_clock(std::make_shared<SensorClock>())
{
    // Registered so these types can travel through queued connections, as when startSensors is
    // invoked on the hub's own thread or signals cross to a listener on another thread.
    qRegisterMetaType<SensorReading>("vesk::halvane::SensorReading");
    qRegisterMetaType<MultiSensorAnomaly>("vesk::halvane::MultiSensorAnomaly");
    qRegisterMetaType<InvestigationState>("vesk::halvane::InvestigationState");
    qRegisterMetaType<InvestigationSession>("vesk::halvane::InvestigationSession");
    qRegisterMetaType<SensorDeviceInfo>("vesk::halvane::SensorDeviceInfo");
    qRegisterMetaType<QVector<SensorDeviceInfo>>("QVector<vesk::halvane::SensorDeviceInfo>");
    qRegisterMetaType<QList<USBDeviceDescriptor>>("QList<vesk::halvane::USBDeviceDescriptor>");
    // USB attach and detach only log and report status here; they do not register any sensor.
    connect(m_usbManager, &USBDeviceManager::deviceConnected, this, &SensorHub::onUSBDeviceConnected);
    connect(m_usbManager, &USBDeviceManager::deviceDisconnected, this, &SensorHub::onUSBDeviceDisconnected);
    connect(m_usbManager, &USBDeviceManager::deviceListChanged, this,
            [this] { emit devicesChanged(m_usbManager->connectedDevices()); });
    qInfo().noquote() << "SensorHub: We initialized the paranormal investigation command center";
}

SensorHub::~SensorHub()
{
    // An open or paused session is closed first, so its end time is set and its counts are logged
    // and announced.
    if (m_state == InvestigationState::Active || m_state == InvestigationState::Paused)
        stopSession();
    stopAllSensors();
    // Sensors may outlive the hub through other owners: back to their own time base.
    for (const std::shared_ptr<SensorDevice> &sensor : std::as_const(m_sensors)) {
        sensor->setClock(nullptr);
        disconnect(sensor.get(), nullptr, this, nullptr);
    }
    for (const Waiting &waiting : std::as_const(m_waiting))
        disconnect(waiting.connection);
}

QUuid SensorHub::registerSensor(const std::shared_ptr<SensorDevice> &sensor)
{
    // A null sensor yields a null identifier and registers nothing.
    if (!sensor)
        return QUuid();
    // Unique: registering the same sensor again must not count its readings twice.
    connect(sensor.get(), &SensorDevice::readingAvailable, this, &SensorHub::onSensorReading,
            Qt::UniqueConnection);
    connect(sensor.get(), &SensorDevice::anomalyDetected, this, &SensorHub::onSensorAnomaly,
            Qt::UniqueConnection);
    // A lambda connection cannot be made unique, so the state hook is added only for a sensor not
    // yet in the map; a second registration under the same identifier replaces the map entry but
    // keeps the one hook.
    if (!m_sensors.contains(sensor->id())) {
        SensorDevice *device = sensor.get();
        connect(device, &SensorDevice::stateChanged, this,
                [this, device](SensorState state) { onRegisteredStateChanged(device, state); });
    }
    // From here the sensor's timestamps are seconds on the hub's session clock, the same axis
    // purgeExpiredAnomalies compares against.
    sensor->setClock(m_clock);
    m_sensors.insert(sensor->id(), sensor);
    qInfo().noquote() << "SensorHub: We registered" << sensor->name() << "("
                      << sensorCategoryToString(sensor->category()) << ")";
    emit sensorListChanged();
    announceSensors();
    return sensor->id();
}

void SensorHub::registerWhenPresent(const std::shared_ptr<SensorDevice> &sensor)
{
    if (!sensor || m_sensors.contains(sensor->id()) || m_waiting.contains(sensor->id()))
        return;
    // The present state is fed in as though it had just changed, so a sensor that is already Ready
    // joins an active investigation at once instead of waiting for a later state change.
    const auto join = [this](const std::shared_ptr<SensorDevice> &present) {
        registerSensor(present);
        onRegisteredStateChanged(present.get(), present->state());
    };
    if (sensor->state() != SensorState::Disconnected) {
        join(sensor);
        return;
    }
    // The lambda captures the identifier, not the sensor: the sensor is held by m_waiting and
    // taken out of it when its state leaves Disconnected.
    const QUuid id = sensor->id();
    Waiting waiting{sensor, {}};
    waiting.connection = connect(sensor.get(), &SensorDevice::stateChanged, this, [this, id, join](SensorState state) {
        if (state == SensorState::Disconnected)
            return;
        // take returns an empty Waiting when the entry is already gone, and the null check then
        // skips the join.
        const Waiting found = m_waiting.take(id);
        disconnect(found.connection);
        if (found.sensor)
            join(found.sensor);
    });
    m_waiting.insert(id, waiting);
}

void SensorHub::onRegisteredStateChanged(SensorDevice *sensor, SensorState state)
{
    // m_changingCapture is set while startAllSensors, stopAllSensors and unregisterSensor change
    // capture, so a sensor stopped by the hub and turning Ready is not restarted; setting it here
    // also keeps a state change caused by this startCapture from starting the sensor again.
    if (!m_changingCapture && m_state == InvestigationState::Active
        && (state == SensorState::Ready || state == SensorState::Suspended)) {
        m_changingCapture = true;
        sensor->startCapture();
        m_changingCapture = false;
    }
    announceSensors();
}

QVector<SensorDeviceInfo> SensorHub::sensorInfos() const
{
    QVector<SensorDeviceInfo> infos;
    infos.reserve(m_sensors.size());
    // QMap iterates in key order, which puts the result in identifier order.
    for (const std::shared_ptr<SensorDevice> &sensor : m_sensors)
        infos.append(sensor->deviceInfo());
    return infos;
}

void SensorHub::announceSensors()
{
    emit sensorsChanged(sensorInfos());
}

void SensorHub::startSensors(int deviceRescanMs)
{
    // Copies: initializing a waiting sensor may register it.
    QList<std::shared_ptr<SensorDevice>> sensors = m_sensors.values();
    for (const Waiting &waiting : std::as_const(m_waiting))
        sensors.append(waiting.sensor);
    for (const std::shared_ptr<SensorDevice> &sensor : std::as_const(sensors))
        sensor->initialize();
    // A zero or negative interval leaves USB discovery off.
    if (deviceRescanMs > 0)
        m_usbManager->startMonitoring(deviceRescanMs);
}

void SensorHub::announceState()
{
    announceSensors();
    emit devicesChanged(m_usbManager->connectedDevices());
}

void SensorHub::unregisterSensor(const QUuid &id)
{
    const auto it = m_sensors.find(id);
    if (it == m_sensors.end())
        return;
    // The local copy keeps the sensor alive through stopCapture and shutdown even if something
    // they trigger removes the map entry.
    const std::shared_ptr<SensorDevice> sensor = it.value();
    // outer restores the flag only if this call set it, so an unregister from within
    // startAllSensors or stopAllSensors leaves their flag in place.
    const bool outer = !m_changingCapture;
    m_changingCapture = true;
    sensor->stopCapture();
    sensor->shutdown();
    if (outer)
        m_changingCapture = false;
    // Drops every connection from the sensor to the hub, the state-hook lambda included, before
    // the sensor is forgotten.
    disconnect(sensor.get(), nullptr, this, nullptr);
    sensor->setClock(nullptr);
    m_sensors.remove(id);
    emit sensorListChanged();
    announceSensors();
}

std::shared_ptr<SensorDevice> SensorHub::sensor(const QUuid &id) const
{
    // An unknown identifier gives a null pointer.
    return m_sensors.value(id);
}

QList<std::shared_ptr<SensorDevice>> SensorHub::allSensors() const
{
    return m_sensors.values();
}

QList<std::shared_ptr<SensorDevice>> SensorHub::sensorsByCategory(SensorCategory category) const
{
    QList<std::shared_ptr<SensorDevice>> found;
    for (const std::shared_ptr<SensorDevice> &sensor : m_sensors)
        if (sensor->category() == category)
            found.append(sensor);
    return found;
}

void SensorHub::startAllSensors()
{
    // A copy: a sensor's startCapture may register or unregister sensors.
    const QList<std::shared_ptr<SensorDevice>> sensors = m_sensors.values();
    const bool outer = !m_changingCapture;
    m_changingCapture = true;
    for (const std::shared_ptr<SensorDevice> &sensor : sensors)
        if (sensor->state() == SensorState::Ready || sensor->state() == SensorState::Suspended)
            sensor->startCapture();
    if (outer)
        m_changingCapture = false;
}

void SensorHub::stopAllSensors()
{
    const QList<std::shared_ptr<SensorDevice>> sensors = m_sensors.values();
    // Stopped sensors turn Ready: that is no device coming back, and must not restart them.
    const bool outer = !m_changingCapture;
    m_changingCapture = true;
    for (const std::shared_ptr<SensorDevice> &sensor : sensors)
        if (sensor->isCapturing())
            sensor->stopCapture();
    if (outer)
        m_changingCapture = false;
}

void SensorHub::setGlobalAnomalyThreshold(float threshold)
{
    // Only registered sensors are reached; sensors still in m_waiting keep their own threshold.
    for (const std::shared_ptr<SensorDevice> &sensor : std::as_const(m_sensors))
        sensor->setAnomalyThreshold(threshold);
}

void SensorHub::changeState(InvestigationState state)
{
    // m_state and the session's copy of it change together, and every change is announced.
    m_state = state;
    m_session.state = state;
    emit investigationStateChanged(state);
}

QUuid SensorHub::startSession(const QString &name, const QString &location)
{
    // Only an active session goes through stopSession; a paused one is replaced directly.
    if (m_state == InvestigationState::Active)
        stopSession();

    // The session is rebuilt from scratch, so reading, anomaly and correlation counts start at
    // zero.
    m_session = InvestigationSession();
    m_session.id = QUuid::createUuid();
    m_session.name = name;
    m_session.location = location;
    m_session.startTime = QDateTime::currentDateTimeUtc();
    m_session.connectedDevices = m_usbManager->devicesToJson();
    m_session.state = m_state;
    // Restarting the clock puts the new session's readings at time zero; queued and historical
    // anomalies carry timestamps from the old axis, so they are dropped with it.
    m_clock->restart();
    m_recentAnomalies.clear();
    m_anomalyHistory.clear();
    if (m_state != InvestigationState::Active)
        changeState(InvestigationState::Active);
    // Sensors start after the state is Active, so any sensor that turns Ready afterwards is also
    // started by onRegisteredStateChanged.
    startAllSensors();
    qInfo().noquote() << "SensorHub: We started investigation" << name << "at" << location << "with"
                      << m_sensors.size() << "sensors";
    emit statusSummary(QStringLiteral("Investigation '%1' started with %2 sensor(s)").arg(name, QString::number(m_sensors.size())));
    emit sessionStarted(m_session);
    return m_session.id;
}

void SensorHub::onRecordingStarted(const InvestigationSession &session)
{
    // Only the recording's name and location are taken; the hub makes its own identifier and start
    // time.
    startSession(session.name, session.location);
}

void SensorHub::onRecordingStopped()
{
    // A paused investigation is stopped too; only an idle one is left as it is.
    if (m_state != InvestigationState::Idle)
        stopSession();
}

void SensorHub::stopSession()
{
    // There is no state check: called while idle it still stops capture and moves the end time.
    stopAllSensors();
    m_session.endTime = QDateTime::currentDateTimeUtc();
    if (m_state != InvestigationState::Idle)
        changeState(InvestigationState::Idle);
    qInfo().noquote() << "SensorHub: Session complete. Readings:" << m_session.readingCount
                      << "Anomalies:" << m_session.anomalyCount << "Correlated:" << m_session.correlationCount;
    emit statusSummary(QStringLiteral("Investigation complete. %1 readings, %2 anomalies, %3 correlations")
                           .arg(m_session.readingCount)
                           .arg(m_session.anomalyCount)
                           .arg(m_session.correlationCount));
}

void SensorHub::pauseSession()
{
    if (m_state != InvestigationState::Active)
        return;
    // Sensors are stopped while the state is still Active; their turn to Ready happens under
    // m_changingCapture, so they stay stopped.
    stopAllSensors();
    changeState(InvestigationState::Paused);
}

void SensorHub::resumeSession()
{
    if (m_state != InvestigationState::Paused)
        return;
    startAllSensors();
    changeState(InvestigationState::Active);
}

void SensorHub::setInvestigationState(InvestigationState state)
{
    // Only the state and its signal change; sensors are neither started nor stopped, unlike
    // startSession or pauseSession.
    if (state != m_state)
        changeState(state);
}

QVector<MultiSensorAnomaly> SensorHub::anomalyHistory() const
{
    // A copy, oldest first.
    return QVector<MultiSensorAnomaly>(m_anomalyHistory.begin(), m_anomalyHistory.end());
}

void SensorHub::onSensorReading(const SensorReading &reading)
{
    ++m_session.readingCount;
    emit sensorReadingReceived(reading);
}

void SensorHub::onSensorAnomaly(const SensorReading &reading)
{
    ++m_session.anomalyCount;
    m_recentAnomalies.push_back(reading);
    // The oldest anomalies drop off once more than kMaxRecentAnomalies wait, so the grouping below
    // scans at most 200 readings.
    while (m_recentAnomalies.size() > std::size_t(kMaxRecentAnomalies))
        m_recentAnomalies.pop_front();
    emit sensorAnomalyDetected(reading);
    checkMultiSensorCorrelation();
}

void SensorHub::purgeExpiredAnomalies()
{
    const double now = sessionElapsedSeconds();
    // In double: three times a large window must not wrap around in 32 bits.
    const double limit = 3.0 * double(m_correlationWindowMs) / 1000.0;
    // Example: with a 1000 ms window the limit is 3 s, so at now = 13.5 a reading stamped 10.0,
    // 3.5 s old, is dropped. Only the front is tested, so the loop stops at the first reading
    // young enough in arrival order.
    while (!m_recentAnomalies.empty() && now - m_recentAnomalies.front().timestamp > limit)
        m_recentAnomalies.pop_front();
}

void SensorHub::checkMultiSensorCorrelation()
{
    purgeExpiredAnomalies();
    // Fewer waiting readings than the minimum cannot form a group.
    if (m_recentAnomalies.size() < m_minCorrelatedSensors)
        return;
    // A group holds one reading per sensor: with fewer distinct sensors waiting than the
    // minimum, no group can reach it, and one noisy sensor costs no grouping at all.
    std::vector<QUuid> distinct;
    for (const SensorReading &reading : m_recentAnomalies) {
        if (std::find(distinct.begin(), distinct.end(), reading.sensorId) == distinct.end())
            distinct.push_back(reading.sensorId);
        if (distinct.size() >= m_minCorrelatedSensors)
            break;
    }
    if (distinct.size() < m_minCorrelatedSensors)
        return;

    // Each group is anchored on its first reading: a reading joins the first group whose first
    // member lies within the window and holds no reading of the same sensor, else it opens a
    // group. Example, window 1 s: A at 0.0, B at 0.9, C at 1.5 gives {A, B} and {C}, since C is
    // 1.5 s from A.
    const double window = double(m_correlationWindowMs) / 1000.0;
    std::vector<std::vector<const SensorReading *>> groups;
    for (const SensorReading &reading : m_recentAnomalies) {
        bool joined = false;
        for (std::vector<const SensorReading *> &group : groups) {
            if (std::abs(group.front()->timestamp - reading.timestamp) > window)
                continue;
            bool sameSensor = false;
            for (const SensorReading *member : group)
                sameSensor = sameSensor || member->sensorId == reading.sensorId;
            if (sameSensor)
                continue;
            group.push_back(&reading);
            joined = true;
            break;
        }
        if (!joined)
            groups.push_back({&reading});
    }

    // Built before anything is removed: the groups point into the recent anomalies.
    std::vector<MultiSensorAnomaly> found;
    for (const std::vector<const SensorReading *> &group : groups) {
        // Groups short of the minimum are only skipped; their readings stay queued and are grouped
        // afresh with the next anomaly.
        if (group.size() < m_minCorrelatedSensors)
            continue;
        MultiSensorAnomaly anomaly;
        float scoreSum = 0.0f;
        double timeSum = 0.0;
        for (const SensorReading *reading : group) {
            anomaly.readings.append(*reading);
            scoreSum += reading->anomalyScore;
            timeSum += reading->timestamp;
        }
        anomaly.sensorCount = quint32(group.size());
        // Example: scores 0.8 and 0.6 give 0.7; timestamps 2.0 and 2.4 give 2.2.
        anomaly.aggregateScore = scoreSum / float(group.size());
        anomaly.timestamp = timeSum / double(group.size());
        anomaly.summary = generateAnomalySummary(anomaly);
        found.push_back(std::move(anomaly));
    }

    for (const MultiSensorAnomaly &anomaly : found) {
        m_anomalyHistory.push_back(anomaly);
        while (m_anomalyHistory.size() > std::size_t(kMaxAnomalyHistory))
            m_anomalyHistory.pop_front();
        ++m_session.correlationCount;
        qInfo().noquote() << "SensorHub: MULTI-SENSOR ANOMALY #" << m_session.correlationCount << ":"
                          << anomaly.summary;
        emit multiSensorAnomalyDetected(anomaly);
        // Used readings are removed, matched by sensor and timestamp, so they are not counted
        // again by the next check.
        for (const SensorReading &reading : anomaly.readings) {
            for (auto it = m_recentAnomalies.begin(); it != m_recentAnomalies.end(); ++it) {
                if (it->sensorId == reading.sensorId && it->timestamp == reading.timestamp) {
                    m_recentAnomalies.erase(it);
                    break;
                }
            }
        }
    }
}

QString SensorHub::generateAnomalySummary(const MultiSensorAnomaly &anomaly) const
{
    // The result reads like "2 sensors: A(x), B(y) (score: 0.700)", the score with three decimals.
    QStringList parts;
    for (const SensorReading &reading : anomaly.readings) {
        // A sensor unregistered since its reading is named by the reading's category alone.
        const std::shared_ptr<SensorDevice> sensor = m_sensors.value(reading.sensorId);
        if (sensor)
            parts.append(QStringLiteral("%1(%2)").arg(sensor->name(), sensorCategoryToString(sensor->category())));
        else
            parts.append(sensorCategoryToString(reading.category));
    }
    // One pass over the pattern: sensor names are not read as placeholders.
    return QStringLiteral("%1 sensors: %2 (score: %3)")
        .arg(QString::number(anomaly.sensorCount), parts.join(QStringLiteral(", ")),
             QString::number(double(anomaly.aggregateScore), 'f', 3));
}

void SensorHub::onUSBDeviceConnected(const USBDeviceDescriptor &device)
{
    qInfo().noquote() << "SensorHub: New USB device:" << device.name << "("
                      << sensorCategoryToString(device.category) << ")";
    emit statusSummary(QStringLiteral("New device: %1 [%2]").arg(device.name, sensorCategoryToString(device.category)));
}

void SensorHub::onUSBDeviceDisconnected(const USBDeviceDescriptor &device)
{
    qInfo().noquote() << "SensorHub: Lost USB device:" << device.name;
    emit statusSummary(QStringLiteral("Device disconnected: %1").arg(device.name));
}

} // namespace vesk::halvane
