/*
 * Enumerates serial ports, cameras, audio inputs and SoapySDR receivers into USBDeviceDescriptors,
 * classifies any left Unknown against the classification table, and keeps the connected devices
 * keyed by busPath. scanDevices does all four sources on the calling thread and returns the list
 * without touching the connected set. Monitoring runs the three local sources on each timer tick
 * and hands receiver enumeration to a one-thread pool. When that future finishes, both halves are
 * merged, classified and diffed against the connected set, with per-device signals, then
 * deviceListChanged if anything changed, then rescanFinished.
 */
#include "sensors/USBDeviceManager.h"

#include "emf/EMFSerialReader.h"
#include "sensors/DeviceClassifier.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QMediaDevices>
#include <QSerialPortInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <SoapySDR/Device.hpp>

#include <exception>

namespace vesk::halvane {

namespace {

// Declared ahead so that sdrScanPool can register it when the pool is first used.
void finishSdrScans();

// Receiver enumerations run here, one at a time, apart from the global pool whose two
// threads belong to transcription. A scan still running when the application object goes is
// awaited then: SoapySDR's driver modules, loaded by the scan itself, are torn down with the
// process's statics before this pool would be, and a scan must not run on into them.
QThreadPool &sdrScanPool()
{
    static QThreadPool pool;
    // The lambda runs once, on first use: the pool gets one thread and the drain runs when the
    // application object is destroyed.
    static const bool drainedAtExit = [] {
        pool.setMaxThreadCount(1);
        qAddPostRoutine(&finishSdrScans);
        return true;
    }();
    // Only the initializer's side effects matter; the flag itself is never read.
    Q_UNUSED(drainedAtExit);
    return pool;
}

void finishSdrScans()
{
    // Blocks with no timeout until the running scan returns.
    sdrScanPool().waitForDone();
}

// Every exception is caught here, so the future always carries a list. A failed enumeration counts
// as no receivers, and a monitoring rescan then reports receivers connected before as
// disconnected.
QList<USBDeviceDescriptor> enumerateSdrOnly()
{
    QList<USBDeviceDescriptor> devices;
    try {
        // Empty arguments ask every loaded driver module for its receivers.
        for (const SoapySDR::Kwargs &args : SoapySDR::Device::enumerate(SoapySDR::Kwargs()))
            devices.append(DeviceClassifier::sdrDescriptor(args));
    } catch (const std::exception &error) {
        qWarning().noquote() << "USBDeviceManager: SDR enumeration error:" << error.what();
    } catch (...) {
        qWarning().noquote() << "USBDeviceManager: SDR enumeration error:" << "unknown failure";
    }
    return devices;
}

} // namespace

USBDeviceManager::USBDeviceManager(QObject *parent)
    : QObject(parent)
    , m_pollTimer(this)
{
    // The name matches the namespaced type in the signal signatures, so descriptors can travel
    // through queued connections.
    qRegisterMetaType<USBDeviceDescriptor>("vesk::halvane::USBDeviceDescriptor");
    connect(&m_pollTimer, &QTimer::timeout, this, &USBDeviceManager::onPollTimer);
    initClassificationDb();
    qInfo().noquote() << "USBDeviceManager: We initialized with" << m_classificationDb.size()
                      << "device classifications";
}

USBDeviceManager::~USBDeviceManager()
{
    m_pollTimer.stop();
    // A receiver enumeration still running finishes on its own thread; it holds nothing of
    // this object, and its watcher goes with us, so its result reaches nobody.
}

void USBDeviceManager::initClassificationDb()
{
    m_classificationDb = DeviceClassifier::builtInTable();
}

void USBDeviceManager::startMonitoring(int intervalMs)
{
    m_pollTimer.setInterval(intervalMs);
    m_pollTimer.start();
    // Called directly so the first rescan starts at once instead of after intervalMs. If a
    // receiver scan is still running, this call is skipped like any other tick.
    onPollTimer();
    qInfo().noquote() << "USBDeviceManager: We started USB monitoring at" << intervalMs << "ms intervals";
}

void USBDeviceManager::stopMonitoring()
{
    m_pollTimer.stop();
}

QList<USBDeviceDescriptor> USBDeviceManager::scanDevices()
{
    QList<USBDeviceDescriptor> devices;
    enumerateSerialDevices(devices);
    enumerateVideoDevices(devices);
    enumerateAudioDevices(devices);
    enumerateSdrDevices(devices);
    // Classification waits for all four sources. Only descriptors whose own source left them
    // Unknown are looked up in the table.
    classifyUnknown(devices);
    return devices;
}

void USBDeviceManager::classifyUnknown(QList<USBDeviceDescriptor> &devices) const
{
    for (USBDeviceDescriptor &device : devices)
        if (device.category == SensorCategory::Unknown)
            device.category = classifyDevice(device);
}

void USBDeviceManager::onPollTimer()
{
    // m_sdrScan is set from the start of a rescan until it finishes, so at most one rescan is in
    // flight; ticks in between are dropped, not queued.
    if (m_sdrScan)
        return; // the previous rescan still waits for its receivers
    // The local half is taken now and held until the receivers return, so both halves of one
    // rescan come from slightly different moments.
    m_pendingLocal.clear();
    enumerateSerialDevices(m_pendingLocal);
    enumerateVideoDevices(m_pendingLocal);
    enumerateAudioDevices(m_pendingLocal);
    m_sdrScan = new QFutureWatcher<QList<USBDeviceDescriptor>>(this);
    // Connected before setFuture, so a future that finishes at once still reports finished.
    connect(m_sdrScan, &QFutureWatcherBase::finished, this, &USBDeviceManager::onSdrScanFinished);
    m_sdrScan->setFuture(QtConcurrent::run(&sdrScanPool(), &enumerateSdrOnly));
}

void USBDeviceManager::onSdrScanFinished()
{
    // A moved-from QList is only valid, not necessarily empty; the clear makes it empty for the
    // next rescan.
    QList<USBDeviceDescriptor> devices = std::move(m_pendingLocal);
    m_pendingLocal.clear();
    devices.append(m_sdrScan->result());
    // deleteLater, because this slot runs from the watcher's own finished signal. Resetting the
    // pointer lets the next tick start a rescan.
    m_sdrScan->deleteLater();
    m_sdrScan = nullptr;
    // Classified before the diff, so the connect signals carry final categories.
    classifyUnknown(devices);
    diffDeviceList(devices);
    emit rescanFinished();
}

QList<USBDeviceDescriptor> USBDeviceManager::connectedDevices() const
{
    // Returned in busPath order, since the map is sorted by key.
    return m_connectedDevices.values();
}

SensorCategory USBDeviceManager::classifyDevice(const USBDeviceDescriptor &device) const
{
    return DeviceClassifier::classify(m_classificationDb, device);
}

void USBDeviceManager::overrideDeviceCategory(const QString &busPath, SensorCategory category)
{
    const auto it = m_connectedDevices.find(busPath);
    // Only a connected device is changed. The diff leaves existing entries untouched, so the
    // override holds while the device stays connected; once it disconnects and returns, it is
    // classified again.
    if (it != m_connectedDevices.end())
        it->category = category;
}

void USBDeviceManager::addDeviceClassification(quint16 vendorId, quint16 productId, SensorCategory category,
                                               const QString &name)
{
    // Applies only to later rescans and only to descriptors still Unknown; connected devices keep
    // their category.
    m_classificationDb.append(DeviceClassification{vendorId, productId, category, name});
}

QJsonArray USBDeviceManager::devicesToJson() const
{
    QJsonArray array;
    for (const USBDeviceDescriptor &device : m_connectedDevices) {
        QJsonObject object;
        object.insert(QStringLiteral("path"), device.path);
        object.insert(QStringLiteral("name"), device.name);
        object.insert(QStringLiteral("manufacturer"), device.manufacturer);
        // Ids are widened to int for QJsonValue. The category is written both as its number and as
        // its name.
        object.insert(QStringLiteral("vendor_id"), int(device.vendorId));
        object.insert(QStringLiteral("product_id"), int(device.productId));
        object.insert(QStringLiteral("serial"), device.serial);
        object.insert(QStringLiteral("bus_path"), device.busPath);
        object.insert(QStringLiteral("category"), int(device.category));
        object.insert(QStringLiteral("category_name"), sensorCategoryToString(device.category));
        array.append(object);
    }
    return array;
}

void USBDeviceManager::enumerateSerialDevices(QList<USBDeviceDescriptor> &devices) const
{
    const auto describe = [](const QSerialPortInfo &port, const QString &path, const QString &portName) {
        USBDeviceDescriptor device;
        device.path = path;
        // Without a description the port name is used; ids the port does not report become 0.
        device.name = port.description().isEmpty() ? portName : port.description();
        device.manufacturer = port.manufacturer();
        device.serial = port.serialNumber();
        device.vendorId = port.hasVendorIdentifier() ? port.vendorIdentifier() : 0;
        device.productId = port.hasProductIdentifier() ? port.productIdentifier() : 0;
        device.busPath = QStringLiteral("serial:%1").arg(portName);
        device.category = DeviceClassifier::serialPortCategory(device.name, device.manufacturer);
        return device;
    };

    // The system listing never shows a pseudo-terminal: the port the EMF reader is pointed
    // at through the environment is listed here as well, so both see the same meter.
    const QString namedPath = qEnvironmentVariable(EMFSerialReader::kPortEnvironmentVariable);
    QString namedLocation;
    if (!namedPath.isEmpty() && QFileInfo::exists(namedPath)) {
        namedLocation = QFileInfo(namedPath).canonicalFilePath();
        // A default QSerialPortInfo gives no manufacturer, serial or ids. For a path of /dev/pts/3
        // the descriptor gets path /dev/pts/3 and busPath serial:3.
        USBDeviceDescriptor named = describe(QSerialPortInfo(), namedPath, QFileInfo(namedPath).fileName());
        named.name = QStringLiteral("EMF meter port named by %1")
                         .arg(QLatin1String(EMFSerialReader::kPortEnvironmentVariable));
        // Computed again because the name was replaced after describe classified it.
        named.category = DeviceClassifier::serialPortCategory(named.name, named.manufacturer);
        devices.append(named);
    }

    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        if (port.isNull())
            continue;
        // A listed port that resolves to the same file as the named one is skipped, so that device
        // appears once, under the named description.
        if (!namedLocation.isEmpty() && QFileInfo(port.systemLocation()).canonicalFilePath() == namedLocation)
            continue;
        devices.append(describe(port, port.systemLocation(), port.portName()));
    }
}

void USBDeviceManager::enumerateVideoDevices(QList<USBDeviceDescriptor> &devices) const
{
    for (const QCameraDevice &camera : QMediaDevices::videoInputs()) {
        USBDeviceDescriptor device;
        device.path = QString::fromUtf8(camera.id());
        device.name = camera.description();
        // The prefixes video:, audio_in: and serial: keep bus paths from different sources apart
        // even when their ids match.
        device.busPath = QStringLiteral("video:%1").arg(device.path);
        device.category = DeviceClassifier::cameraCategory(device.name);
        devices.append(device);
    }
}

void USBDeviceManager::enumerateAudioDevices(QList<USBDeviceDescriptor> &devices) const
{
    for (const QAudioDevice &input : QMediaDevices::audioInputs()) {
        USBDeviceDescriptor device;
        device.path = QString::fromUtf8(input.id());
        device.name = input.description();
        device.busPath = QStringLiteral("audio_in:%1").arg(device.path);
        // Every audio input is AudioCapture, so the table is never consulted for them.
        device.category = SensorCategory::AudioCapture;
        devices.append(device);
    }
}

void USBDeviceManager::enumerateSdrDevices(QList<USBDeviceDescriptor> &devices)
{
    // Runs on the calling thread and blocks for the whole receiver enumeration.
    devices.append(enumerateSdrOnly());
}

void USBDeviceManager::diffDeviceList(const QList<USBDeviceDescriptor> &current)
{
    // Two descriptors with the same busPath collapse into the later one.
    QMap<QString, USBDeviceDescriptor> index;
    for (const USBDeviceDescriptor &device : current)
        index.insert(device.busPath, device);

    bool changed = false;
    // The keys are copied first because take() removes entries while the loop runs.
    const QStringList known = m_connectedDevices.keys();
    for (const QString &key : known) {
        if (index.contains(key))
            continue;
        const USBDeviceDescriptor gone = m_connectedDevices.take(key);
        changed = true;
        emit deviceDisconnected(gone);
    }
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        // A busPath already known is kept as stored; a changed name or category under the same
        // path is neither updated nor reported.
        if (m_connectedDevices.contains(it.key()))
            continue;
        m_connectedDevices.insert(it.key(), it.value());
        changed = true;
        emit deviceConnected(it.value());
        emit statusUpdated(QStringLiteral("New device: %1 [%2]")
                               .arg(it->name, sensorCategoryToString(it->category)));
    }
    // Disconnects are emitted before connects, and deviceListChanged comes once after both.
    if (changed)
        emit deviceListChanged();
}

} // namespace vesk::halvane
