// The wireless scanner against NetworkManager and BlueZ as python3-dbusmock plays them on a
// private system bus.
#include "sensors/WirelessScanner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateSystemBus.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::PrivateSystemBus;

namespace {

const QString kNm = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kBluez = QStringLiteral("org.bluez");
const QString kBluezMock = QStringLiteral("org.bluez.Mock");
const QString kAdapter = QStringLiteral("/org/bluez/hci0");
// Every wait for a snapshot allows three intervals, so a late timer does not fail a test.
constexpr int kBleIntervalMs = 1500;

// A scanned network's SSID and its signal in percent. An empty ssid stands for a hidden network.
struct AccessPoint
{
    QString ssid;
    int percent;
};

// Returns the snapshot carried by the emission at index. The index must be below spy.count().
WirelessSnapshot snapshotAt(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<WirelessSnapshot>();
}

} // namespace

// This declaration lets QTest::addColumn and QFETCH carry a list of access points in
// wifiNetworks_data.
Q_DECLARE_METATYPE(QList<AccessPoint>)

class TestWirelessScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void startAndStopAreIdempotent();
    void firstSnapshotFollowsOneInterval();
    void wifiNetworks_data();
    void wifiNetworks();
    void strongestAdvertisementCountsOncePerInterval();
    void repeatedAdvertisementWithSameRssiCounts();
    void bluetoothOffThenOn();
    void restartForgetsWhatWasHeard();
    void slowScanDeliversNothingAfterStop_data();
    void slowScanDeliversNothingAfterStop();

private:
    QString addWifiDevice();
    void addAccessPoint(const QString &device, const QString &name, const QString &ssid, int percent);
    void addAdapter();
    QString addPeripheral(const QString &address);
    void setRssi(const QString &device, qint16 rssi);
    void setAdapter(bool powered);
    QVariant adapterProperty(const QString &name);
    // Starts a scanner and waits until BlueZ is asked to discover and one sample has drained
    // whatever was heard before: the next interval starts clean.
    void startListening(WirelessScanner &scanner, QSignalSpy &spy);
    WirelessSnapshot nextSnapshot(QSignalSpy &spy);

    // One bus is shared by all tests, while templates are started per test and stopped in cleanup.
    PrivateSystemBus m_bus;
};

void TestWirelessScanner::initTestCase()
{
    QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
}

void TestWirelessScanner::cleanup()
{
    // Each test starts with neither service on the bus. The "no NetworkManager" row and
    // wifiNetworks' expectation that Bluetooth is off depend on this.
    m_bus.stopTemplate(QStringLiteral("networkmanager"));
    m_bus.stopTemplate(QStringLiteral("bluez5"));
}

QString TestWirelessScanner::addWifiDevice()
{
    const QDBusMessage reply = m_bus.mockCall(kNm, kNmPath, QStringLiteral("AddWiFiDevice"),
                                              {QStringLiteral("wlan0"), QStringLiteral("wlan0"), 100});
    // The reply's first argument is the new device's object path. It is empty if the call failed.
    return reply.arguments().value(0).toString();
}

void TestWirelessScanner::addAccessPoint(const QString &device, const QString &name, const QString &ssid,
                                         int percent)
{
    // The MAC address ends in the last two characters of the name, so "ap01" gives
    // 00:11:22:33:44:01. The strength is sent as a single byte holding the percent.
    const QDBusMessage reply = m_bus.mockCall(
        kNm, kNmPath, QStringLiteral("AddAccessPoint"),
        {device, name, ssid, QStringLiteral("00:11:22:33:44:%1").arg(name.right(2)), 2u, 2437u, 54000u,
         QVariant::fromValue<uchar>(uchar(percent)), 1u});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

QString TestWirelessScanner::addPeripheral(const QString &address)
{
    // This call goes through m_bus.call with the org.bluez.Mock interface named explicitly. It
    // returns the new device's object path.
    const QDBusMessage reply = m_bus.call(kBluez, QStringLiteral("/org/bluez"), kBluezMock, QStringLiteral("AddDevice"),
                                          {QStringLiteral("hci0"), address, QStringLiteral("beacon")});
    return reply.arguments().value(0).toString();
}

void TestWirelessScanner::addAdapter()
{
    const QDBusMessage reply = m_bus.call(kBluez, QStringLiteral("/org/bluez"), kBluezMock, QStringLiteral("AddAdapter"),
                                          {QStringLiteral("hci0"), QStringLiteral("vesk-test")});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

void TestWirelessScanner::setRssi(const QString &device, qint16 rssi)
{
    // Every call is one property change on the device, which the tests treat as one advertisement
    // heard. qint16 marshals as a D-Bus int16.
    m_bus.mockCall(kBluez, device, QStringLiteral("UpdateProperties"),
                   {QStringLiteral("org.bluez.Device1"), QVariantMap{{QStringLiteral("RSSI"), QVariant::fromValue(rssi)}}});
}

void TestWirelessScanner::setAdapter(bool powered)
{
    // Powering off ends BlueZ's discovery; the scanner has to ask again when it is back on.
    QVariantMap props{{QStringLiteral("Powered"), powered}};
    if (!powered)
        props.insert(QStringLiteral("Discovering"), false);
    m_bus.mockCall(kBluez, kAdapter, QStringLiteral("UpdateProperties"), {QStringLiteral("org.bluez.Adapter1"), props});
}

QVariant TestWirelessScanner::adapterProperty(const QString &name)
{
    // Properties.Get wraps the value in a D-Bus variant, which is unwrapped twice here.
    const QDBusMessage reply = m_bus.call(kBluez, kAdapter, QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"), {QStringLiteral("org.bluez.Adapter1"), name});
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

void TestWirelessScanner::startListening(WirelessScanner &scanner, QSignalSpy &spy)
{
    scanner.start(kBleIntervalMs);
    QTRY_VERIFY(adapterProperty(QStringLiteral("Discovering")).toBool());
    // The first sample may carry whatever was heard before discovery started. The spy is cleared
    // after it, so callers see only later snapshots.
    QVERIFY(spy.wait(3 * kBleIntervalMs));
    spy.clear();
}

WirelessSnapshot TestWirelessScanner::nextSnapshot(QSignalSpy &spy)
{
    // Clearing first means only a snapshot emitted after this call counts. On timeout an empty
    // snapshot is returned, and the caller's comparisons report the miss.
    spy.clear();
    if (!spy.wait(3 * kBleIntervalMs))
        return {};
    return snapshotAt(spy, 0);
}

void TestWirelessScanner::startAndStopAreIdempotent()
{
    LogCapture log;
    WirelessScanner scanner;
    // Stopping a scanner that never started is silent. So are the second start and the second
    // stop, which is why exactly two lines are expected.
    scanner.stop();
    QVERIFY(!scanner.isRunning());
    scanner.start(60000);
    scanner.start(60000);
    QVERIFY(scanner.isRunning());
    scanner.stop();
    scanner.stop();
    QVERIFY(!scanner.isRunning());
    QCOMPARE(log.count(QStringLiteral("WirelessScanner:")), 2);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("WirelessScanner: started (Wi-Fi + BLE) at 60000 ms")));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("WirelessScanner: stopped")));
}

void TestWirelessScanner::firstSnapshotFollowsOneInterval()
{
    WirelessScanner scanner;
    QSignalSpy spy(&scanner, &WirelessScanner::snapshot);
    QElapsedTimer clock;
    clock.start();
    scanner.start(1000);
    QCoreApplication::processEvents();
    // Right after start, and after pending events are processed, there is still no snapshot.
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(5000));
    // Not a speed limit: a sample taken at start would come long before half the interval
    // (the timer itself may fire a few percent early).
    QVERIFY(clock.elapsed() >= 500);
}

void TestWirelessScanner::wifiNetworks_data()
{
    QTest::addColumn<bool>("networkManager");
    QTest::addColumn<bool>("wifiDevice");
    QTest::addColumn<QList<AccessPoint>>("accessPoints");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("strongest");

    // 50 % is -70 dBm, 75 % is -55 dBm, 33 % is -80 dBm.
    const QString a = QStringLiteral("alpha"), b = QStringLiteral("bravo"), c = QStringLiteral("charlie");
    // The strongest signal is the highest dBm: bravo's 75 % gives -55.
    QTest::newRow("three networks") << true << true << QList<AccessPoint>{{a, 50}, {b, 75}, {c, 33}} << true << 3 << -55;
    // Three access points with one SSID count as one network.
    QTest::newRow("one network, three access points")
        << true << true << QList<AccessPoint>{{a, 33}, {a, 75}, {a, 50}} << true << 1 << -55;
    // Each hidden access point counts by itself, so two hidden ones plus bravo make 3. The
    // strongest, at 50 %, is -70.
    QTest::newRow("hidden networks count per access point")
        << true << true << QList<AccessPoint>{{QString(), 50}, {QString(), 33}, {b, 33}} << true << 3 << -70;
    QTest::newRow("no networks") << true << true << QList<AccessPoint>{} << true << 0 << 0;
    // With NetworkManager running but no Wi-Fi device, the scan is reported as failed, not as
    // finding nothing.
    QTest::newRow("no Wi-Fi device") << true << false << QList<AccessPoint>{} << false << 0 << 0;
    QTest::newRow("no NetworkManager") << false << false << QList<AccessPoint>{} << false << 0 << 0;
}

void TestWirelessScanner::wifiNetworks()
{
    QFETCH(bool, networkManager);
    QFETCH(bool, wifiDevice);
    QFETCH(QList<AccessPoint>, accessPoints);
    if (networkManager)
        QVERIFY2(m_bus.startTemplate(QStringLiteral("networkmanager")), qPrintable(m_bus.errorString()));
    if (wifiDevice) {
        const QString device = addWifiDevice();
        // The names are ap00, ap01 and so on, two digits padded with zeros.
        for (int i = 0; i < accessPoints.size(); ++i)
            addAccessPoint(device, QStringLiteral("ap%1").arg(i, 2, 10, QLatin1Char('0')), accessPoints.at(i).ssid,
                           accessPoints.at(i).percent);
    }

    WirelessScanner scanner;
    QSignalSpy spy(&scanner, &WirelessScanner::snapshot);
    // A short interval makes the first snapshot come soon after start.
    scanner.start(100);
    QVERIFY(spy.wait(5000));
    const WirelessSnapshot snap = snapshotAt(spy, 0);
    QTEST(snap.wifiScanOk, "ok");
    QTEST(snap.wifiNetworkCount, "count");
    QTEST(snap.wifiStrongestRssi, "strongest");
    // No BlueZ on the bus: Bluetooth is reported off.
    QVERIFY(!snap.blePoweredOn);
    QCOMPARE(snap.bleDeviceCount, 0);
}

void TestWirelessScanner::strongestAdvertisementCountsOncePerInterval()
{
    QVERIFY2(m_bus.startTemplate(QStringLiteral("bluez5")), qPrintable(m_bus.errorString()));
    addAdapter();
    WirelessScanner scanner;
    QSignalSpy spy(&scanner, &WirelessScanner::snapshot);
    startListening(scanner, spy);

    // Three advertisements within one interval count as one device, and the strongest of them,
    // -60, is reported.
    const QString beacon = addPeripheral(QStringLiteral("AA:BB:CC:DD:EE:01"));
    setRssi(beacon, -80);
    setRssi(beacon, -60);
    setRssi(beacon, -75);
    WirelessSnapshot snap = nextSnapshot(spy);
    QVERIFY(snap.blePoweredOn);
    QCOMPARE(snap.bleDeviceCount, 1);
    QCOMPARE(snap.bleStrongestRssi, -60);

    // Only -85 is heard in this interval. It is reported even though it is weaker than before,
    // because each interval starts afresh.
    setRssi(beacon, -85);
    snap = nextSnapshot(spy);
    QCOMPARE(snap.bleDeviceCount, 1);
    QCOMPARE(snap.bleStrongestRssi, -85);

    // An interval with no advertisement reports no devices and 0 dBm, while Bluetooth stays on.
    snap = nextSnapshot(spy);
    QVERIFY(snap.blePoweredOn);
    QCOMPARE(snap.bleDeviceCount, 0);
    QCOMPARE(snap.bleStrongestRssi, 0);
}

void TestWirelessScanner::repeatedAdvertisementWithSameRssiCounts()
{
    QVERIFY2(m_bus.startTemplate(QStringLiteral("bluez5")), qPrintable(m_bus.errorString()));
    addAdapter();
    WirelessScanner scanner;
    QSignalSpy spy(&scanner, &WirelessScanner::snapshot);
    startListening(scanner, spy);
    // BlueZ was asked for every advertisement, not only for changed ones.
    const QVariantMap filter = qdbus_cast<QVariantMap>(adapterProperty(QStringLiteral("DiscoveryFilter")));
    QCOMPARE(filter.value(QStringLiteral("DuplicateData")).toBool(), true);
    QCOMPARE(filter.value(QStringLiteral("Transport")).toString(), QStringLiteral("le"));

    const QString beacon = addPeripheral(QStringLiteral("AA:BB:CC:DD:EE:02"));
    setRssi(beacon, -66);
    QCOMPARE(nextSnapshot(spy).bleDeviceCount, 1);

    // The same advertisement again: BlueZ reports its data, and leaves the unchanged RSSI out.
    m_bus.mockCall(kBluez, beacon, QStringLiteral("UpdateProperties"),
                   {QStringLiteral("org.bluez.Device1"),
                    QVariantMap{{QStringLiteral("TxPower"), QVariant::fromValue<qint16>(4)}}});
    const WirelessSnapshot snap = nextSnapshot(spy);
    QCOMPARE(snap.bleDeviceCount, 1);
    QCOMPARE(snap.bleStrongestRssi, -66);
}

void TestWirelessScanner::bluetoothOffThenOn()
{
    QVERIFY2(m_bus.startTemplate(QStringLiteral("bluez5")), qPrintable(m_bus.errorString()));
    addAdapter();
    WirelessScanner scanner;
    QSignalSpy spy(&scanner, &WirelessScanner::snapshot);
    startListening(scanner, spy);

    // Heard just before Bluetooth goes off: kept, and counted once it is back on.
    setRssi(addPeripheral(QStringLiteral("AA:BB:CC:DD:EE:03")), -70);
    // The interval that ends with the adapter off reports no devices and 0 dBm, although the
    // peripheral was heard.
    setAdapter(false);
    WirelessSnapshot snap = nextSnapshot(spy);
    QVERIFY(!snap.blePoweredOn);
    QCOMPARE(snap.bleDeviceCount, 0);
    QCOMPARE(snap.bleStrongestRssi, 0);

    setAdapter(true);
    // The scanner must ask for discovery again once the adapter is back on.
    QTRY_VERIFY(adapterProperty(QStringLiteral("Discovering")).toBool());
    snap = nextSnapshot(spy);
    QVERIFY(snap.blePoweredOn);
    QCOMPARE(snap.bleDeviceCount, 1);
    // The peripheral heard just before the power-off is counted in the first interval with power
    // back, with its -70 dBm.
    QCOMPARE(snap.bleStrongestRssi, -70);
}

void TestWirelessScanner::restartForgetsWhatWasHeard()
{
    QVERIFY2(m_bus.startTemplate(QStringLiteral("bluez5")), qPrintable(m_bus.errorString()));
    addAdapter();
    WirelessScanner scanner;
    QSignalSpy spy(&scanner, &WirelessScanner::snapshot);
    startListening(scanner, spy);
    setRssi(addPeripheral(QStringLiteral("AA:BB:CC:DD:EE:04")), -70);

    // Stopping and starting again must drop the peripheral heard by the first listener.
    scanner.stop();
    scanner.start(200);
    // The new listener needs a moment to find the adapter; its first sample with Bluetooth on
    // must not know the peripheral heard by the old one.
    QTRY_VERIFY(!spy.isEmpty() && snapshotAt(spy, spy.count() - 1).blePoweredOn);
    QCOMPARE(snapshotAt(spy, spy.count() - 1).bleDeviceCount, 0);
}

void TestWirelessScanner::slowScanDeliversNothingAfterStop_data()
{
    QTest::addColumn<bool>("destroy");
    // The same check runs with the scanner stopped and with it destroyed.
    QTest::newRow("stopped") << false;
    QTest::newRow("destroyed") << true;
}

void TestWirelessScanner::slowScanDeliversNothingAfterStop()
{
    QFETCH(bool, destroy);
    QVERIFY2(m_bus.startTemplate(QStringLiteral("networkmanager")), qPrintable(m_bus.errorString()));
    const QString device = addWifiDevice();
    QTemporaryDir dir;
    const QString entered = dir.filePath(QStringLiteral("entered"));
    const QString left = dir.filePath(QStringLiteral("left"));
    // NetworkManager takes two seconds to list its access points, far longer than the interval.
    const QDBusMessage slow = m_bus.mockCall(
        kNm, device, QStringLiteral("AddMethod"),
        {QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless"), QStringLiteral("GetAllAccessPoints"),
         QString(), QStringLiteral("ao"),
         QStringLiteral("import pathlib, time\npathlib.Path('%1').touch()\ntime.sleep(2)\n"
                        "pathlib.Path('%2').touch()\nret = self.access_points")
             .arg(entered, left)});
    QVERIFY2(slow.type() == QDBusMessage::ReplyMessage, qPrintable(slow.errorMessage()));

    auto scanner = std::make_unique<WirelessScanner>();
    QSignalSpy spy(scanner.get(), &WirelessScanner::snapshot);
    scanner->start(50);
    // Once "entered" exists, a listing is hanging inside the sleep.
    QTRY_VERIFY(QFileInfo::exists(entered));
    // Scans do not pile up: with two hanging, each tick still yields a snapshot at once.
    QTRY_VERIFY(spy.count() >= 3);
    // No listing has finished yet, so every snapshot so far reports the Wi-Fi scan as failed.
    QVERIFY(!QFileInfo::exists(left));
    for (int i = 0; i < spy.count(); ++i)
        QVERIFY(!snapshotAt(spy, i).wifiScanOk);

    int delivered = 0;
    // This counter is connected only now, so it counts only snapshots that arrive after the stop
    // or the destruction.
    connect(scanner.get(), &WirelessScanner::snapshot, this, [&delivered] { ++delivered; });
    if (destroy)
        scanner.reset();
    else
        scanner->stop();
    // The check waits until the hanging listing has returned from its sleep.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(left), 10000);
    // The pool is found by its name as a child of the application, so it can still be reached
    // after the scanner is destroyed.
    auto *pool = qApp->findChild<QThreadPool *>(QStringLiteral("WirelessScannerPool"));
    QVERIFY(pool);
    QVERIFY(pool->waitForDone(20000));
    // Once the pool is idle, processing events delivers any queued snapshot. There must be none.
    QCoreApplication::processEvents();
    QCOMPARE(delivered, 0);
}

QTEST_GUILESS_MAIN(TestWirelessScanner)
#include "tst_wirelessscanner.moc"
