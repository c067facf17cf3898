// Discovery against what this machine really has: the simulated receiver loaded by the real
// SoapySDR, a private PulseAudio server with a virtual microphone, and the simulated meter
// on a pseudo-terminal named through the environment as the EMF reader's port.
#include "emf/EMFSerialReader.h"
#include "sensors/SensorHub.h"
#include "sensors/USBDeviceManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tools/simsdr/SimIdentity.h"

#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::PulseAudioSimulation;

namespace {

// This one timeout bounds the meter's start, each read of its output, and each wait for
// rescanFinished.
constexpr int kWaitMs = 15000;
// The bus path of the simulator's first receiver. The tests set "devices=0" to make it disappear.
const QString kSimBusPath = QStringLiteral("sdr:vesksim:SIM00000001");

USBDeviceDescriptor findByBusPath(const QList<USBDeviceDescriptor> &devices, const QString &busPath)
{
    // When nothing matches, a default descriptor comes back. Callers therefore compare its busPath
    // with the expected path, or check that busPath is empty.
    for (const USBDeviceDescriptor &device : devices)
        if (device.busPath == busPath)
            return device;
    return USBDeviceDescriptor();
}

} // namespace

class TestUSBDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void receiverNames_data();
    void receiverNames();
    void audioInputFromSoundServer();
    void namedMeterPort();
    void monitoringReportsDifferences();
    void overrideSurvivesRescan();
    void hubRelaysDevicesAndKeepsThemInSession();
    void destroyedWhileScanning();

private:
    bool startMeter();
    // Rescans at once and waits until the result is applied.
    bool rescan(USBDeviceManager &manager);

    PulseAudioSimulation m_pulse;
    QTemporaryDir m_dir;
    // Only one meter process runs at a time. cleanup ends it after each test.
    std::unique_ptr<QProcess> m_meter;
};

void TestUSBDeviceManager::initTestCase()
{
    // Before the first use of Qt Multimedia in this process.
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    // There is one directory for the whole test case. The meter's link is created inside it.
    QVERIFY(m_dir.isValid());
    // VESK_SIMMETER is a path defined by the build. The failure message names that path when the
    // file is missing.
    QVERIFY2(QFile::exists(QStringLiteral(VESK_SIMMETER)), VESK_SIMMETER);
}

void TestUSBDeviceManager::cleanup()
{
    if (m_meter) {
        // The meter is asked to stop first and is killed only if it has not exited within 5 s. The
        // reset lets the next startMeter begin afresh.
        m_meter->terminate();
        if (!m_meter->waitForFinished(5000))
            m_meter->kill();
        m_meter.reset();
    }
    // Unsetting these keeps one test's meter port and receiver arguments from leaking into the
    // next test.
    qunsetenv(EMFSerialReader::kPortEnvironmentVariable);
    qunsetenv("VESK_SIM_RECEIVER_ARGS");
}

void TestUSBDeviceManager::cleanupTestCase()
{
    m_pulse.stop();
}

bool TestUSBDeviceManager::startMeter()
{
    const QString link = m_dir.filePath(QStringLiteral("meter"));
    m_meter = std::make_unique<QProcess>();
    // The meter is given the link path. namedMeterPort expects the scanned port's path to be
    // exactly this file.
    m_meter->start(QStringLiteral(VESK_SIMMETER), {QStringLiteral("--link"), link});
    QByteArray out;
    // Output is read until the first full line arrives. The loop gives up when the process does
    // not start or stays silent for kWaitMs.
    while (m_meter->waitForStarted(kWaitMs) && !out.contains('\n') && m_meter->waitForReadyRead(kWaitMs))
        out += m_meter->readAllStandardOutput();
    // Only a first line that begins with "READY " counts as a started meter.
    if (!out.startsWith("READY "))
        return false;
    // The port is named through this variable, so the manager's next scan finds the meter at the
    // link.
    qputenv(EMFSerialReader::kPortEnvironmentVariable, link.toLocal8Bit());
    return true;
}

bool TestUSBDeviceManager::rescan(USBDeviceManager &manager)
{
    // The spy is created before monitoring starts so that a rescanFinished emitted during the call
    // is not missed. The size check below then covers a synchronous finish.
    QSignalSpy finished(&manager, &USBDeviceManager::rescanFinished);
    // With an hour between rescans, only the immediate rescan happens within a test.
    manager.startMonitoring(3600 * 1000);
    return finished.size() == 1 || finished.wait(kWaitMs);
}

void TestUSBDeviceManager::receiverNames_data()
{
    QTest::addColumn<QByteArray>("simArgs");
    QTest::addColumn<QString>("name");
    // With no arguments the label is the name. With no_label=1 the expected name is still kLabel.
    // With neither label nor product, the manager uses the fixed "SDR Device".
    QTest::newRow("label") << QByteArray() << QString::fromLatin1(simsdr::identity::kLabel);
    QTest::newRow("product without label") << QByteArray("no_label=1")
                                           << QString::fromLatin1(simsdr::identity::kLabel);
    QTest::newRow("neither") << QByteArray("no_label=1,no_product=1") << QStringLiteral("SDR Device");
}

void TestUSBDeviceManager::receiverNames()
{
    QFETCH(QByteArray, simArgs);
    QFETCH(QString, name);
    // The arguments are set before the manager is created and scans.
    qputenv("VESK_SIM_RECEIVER_ARGS", simArgs);
    USBDeviceManager manager;
    const USBDeviceDescriptor receiver = findByBusPath(manager.scanDevices(), kSimBusPath);
    QCOMPARE(receiver.busPath, kSimBusPath);
    QCOMPARE(receiver.name, name);
    QCOMPARE(receiver.manufacturer, QStringLiteral("vesksim"));
    QCOMPARE(receiver.serial, QString::fromLatin1(simsdr::identity::kFirstSerial));
    QCOMPARE(receiver.category, SensorCategory::RFReceiver);
    // scanDevices only returns a list. It does not record the devices as connected.
    QVERIFY(manager.connectedDevices().isEmpty()); // a scan alone changes nothing
}

void TestUSBDeviceManager::audioInputFromSoundServer()
{
    USBDeviceManager manager;
    const QList<USBDeviceDescriptor> devices = manager.scanDevices();
    // The bus path is "audio_in:" plus the source name, and path holds the bare name, "mic".
    const USBDeviceDescriptor mic = findByBusPath(devices, QStringLiteral("audio_in:mic"));
    QCOMPARE(mic.path, QStringLiteral("mic"));
    QCOMPARE(mic.name, QStringLiteral("SimMicrophone"));
    QCOMPARE(mic.category, SensorCategory::AudioCapture);
}

void TestUSBDeviceManager::namedMeterPort()
{
    QVERIFY(startMeter());
    USBDeviceManager manager;
    const QList<USBDeviceDescriptor> devices = manager.scanDevices();
    const USBDeviceDescriptor meter = findByBusPath(devices, QStringLiteral("serial:meter"));
    QCOMPARE(meter.path, m_dir.filePath(QStringLiteral("meter")));
    QCOMPARE(meter.category, SensorCategory::EMFMeter);
    // The first entry of the scan result is the meter, so serial ports come before the receiver
    // and the microphone.
    QCOMPARE(devices.first().busPath, QStringLiteral("serial:meter")); // serial ports come first
}

void TestUSBDeviceManager::monitoringReportsDifferences()
{
    USBDeviceManager manager;
    // The first rescan records the receiver as connected, which gives the second rescan something
    // to compare against.
    QVERIFY(rescan(manager));
    QCOMPARE(findByBusPath(manager.connectedDevices(), kSimBusPath).busPath, kSimBusPath);

    // The receiver is unplugged and the meter plugged in between two rescans.
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
    QVERIFY(startMeter());
    QStringList order;
    connect(&manager, &USBDeviceManager::deviceDisconnected, this,
            [&order](const USBDeviceDescriptor &d) { order << "gone " + d.busPath; });
    connect(&manager, &USBDeviceManager::deviceConnected, this,
            [&order](const USBDeviceDescriptor &d) { order << "new " + d.busPath; });
    connect(&manager, &USBDeviceManager::statusUpdated, this, [&order](const QString &s) { order << s; });
    connect(&manager, &USBDeviceManager::deviceListChanged, this, [&order] { order << "changed"; });
    // The expected order is the disconnection, then the connection with its status text, then a
    // single deviceListChanged for the whole rescan.
    QVERIFY(rescan(manager));
    QCOMPARE(order, (QStringList{"gone " + kSimBusPath, "new serial:meter",
                                 "New device: EMF meter port named by VESK_HALVANE_EMF_PORT [EMF Meter]", "changed"}));
    QVERIFY(findByBusPath(manager.connectedDevices(), kSimBusPath).busPath.isEmpty());

    // The same devices again: nothing to report.
    order.clear();
    QVERIFY(rescan(manager));
    // A rescan that finds the same devices emits none of the four signals.
    QCOMPARE(order, QStringList());
}

void TestUSBDeviceManager::overrideSurvivesRescan()
{
    USBDeviceManager manager;
    QVERIFY(rescan(manager));
    // An override is also set for a bus path that was never seen. The size comparison at the end
    // checks that devicesToJson still lists exactly the connected devices.
    manager.overrideDeviceCategory(QStringLiteral("sdr:nothing:here"), SensorCategory::Custom);
    manager.overrideDeviceCategory(kSimBusPath, SensorCategory::Custom);
    // After this rescan the receiver keeps both the overridden category and the name kLabel,
    // although the simulator now reports the label "Renamed".
    qputenv("VESK_SIM_RECEIVER_ARGS", "label=Renamed");
    QVERIFY(rescan(manager));
    const USBDeviceDescriptor receiver = findByBusPath(manager.connectedDevices(), kSimBusPath);
    QCOMPARE(receiver.category, SensorCategory::Custom);
    QCOMPARE(receiver.name, QString::fromLatin1(simsdr::identity::kLabel));
    QCOMPARE(manager.devicesToJson().size(), manager.connectedDevices().size());
}

void TestUSBDeviceManager::hubRelaysDevicesAndKeepsThemInSession()
{
    LogCapture log;
    SensorHub hub;
    QSignalSpy status(&hub, &SensorHub::statusSummary);
    // The rescan is driven through the hub's own manager, so the status texts and log lines below
    // are the hub relaying that manager's signals.
    QVERIFY(rescan(*hub.usbManager()));
    QVERIFY(status.contains(QVariantList{QStringLiteral("New device: Simulated Receiver [RF Receiver]")}));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SensorHub: New USB device: Simulated Receiver ( RF Receiver )")));
    // These lines come from constructing the manager and from starting monitoring at 3600 * 1000
    // ms in rescan.
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("USBDeviceManager: We initialized with 14 device classifications")));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("USBDeviceManager: We started USB monitoring at 3600000 ms intervals")));

    hub.startSession(QStringLiteral("Night"), QString());
    QJsonObject receiver;
    // The session records connected devices as JSON objects, and the receiver is picked out by its
    // bus_path.
    for (const QJsonValue &value : hub.currentSession().connectedDevices)
        if (value.toObject().value("bus_path") == kSimBusPath)
            receiver = value.toObject();
    // For the simulated receiver, path is empty, vendor and product ids are 0, and RF Receiver is
    // category 0.
    QCOMPARE(receiver, (QJsonObject{{"path", ""},
                                    {"name", "Simulated Receiver"},
                                    {"manufacturer", "vesksim"},
                                    {"vendor_id", 0},
                                    {"product_id", 0},
                                    {"serial", "SIM00000001"},
                                    {"bus_path", kSimBusPath},
                                    {"category", 0},
                                    {"category_name", "RF Receiver"}}));

    // The receiver disappears, and the hub must relay the loss both as a status text and in its
    // log.
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
    status.clear();
    QVERIFY(rescan(*hub.usbManager()));
    QVERIFY(status.contains(QVariantList{QStringLiteral("Device disconnected: Simulated Receiver")}));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SensorHub: Lost USB device: Simulated Receiver")));
}

void TestUSBDeviceManager::destroyedWhileScanning()
{
    // The receiver enumeration runs on its own thread: a manager gone before it ends is
    // never touched by it (Valgrind's memcheck shows no access to freed memory here).
    for (int i = 0; i < 20; ++i) {
        // Each manager is destroyed right after monitoring starts, while its enumeration may still
        // be running. This repeats 20 times.
        auto manager = std::make_unique<USBDeviceManager>();
        manager->startMonitoring(3600 * 1000);
        manager.reset();
    }
    USBDeviceManager survivor;
    // A new manager must still complete a rescan and find the receiver afterwards.
    QVERIFY(rescan(survivor));
    QCOMPARE(findByBusPath(survivor.connectedDevices(), kSimBusPath).busPath, kSimBusPath);
}

QTEST_GUILESS_MAIN(TestUSBDeviceManager)
#include "tst_usbdevicemanager.moc"
