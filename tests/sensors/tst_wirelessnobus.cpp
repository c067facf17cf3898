// The wireless scanner on a machine without a system bus (the test runs with
// DBUS_SYSTEM_BUS_ADDRESS naming a socket that does not exist).
#include "sensors/WirelessScanner.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vesk::halvane;

class TestWirelessNoBus : public QObject
{
    Q_OBJECT

private slots:
    void everySampleSaysNoRadioAndLogsOnce();
};

void TestWirelessNoBus::everySampleSaysNoRadioAndLogsOnce()
{
    LogCapture log;
    WirelessScanner scanner;
    QSignalSpy spy(&scanner, &WirelessScanner::snapshot);
    scanner.start(50);
    QTRY_VERIFY(spy.count() >= 6);
    scanner.stop();
    for (const QList<QVariant> &args : std::as_const(spy)) {
        const auto snap = args.at(0).value<WirelessSnapshot>();
        QVERIFY(!snap.wifiScanOk);
        QVERIFY(!snap.blePoweredOn);
        QCOMPARE(snap.wifiNetworkCount + snap.wifiStrongestRssi + snap.bleDeviceCount + snap.bleStrongestRssi, 0);
    }
    // Each back end says once that it has no bus, however many samples find it missing.
    QCOMPARE(log.count(QStringLiteral("NetworkManagerWifi: We cannot scan for Wi-Fi networks: no system bus")), 1);
    QCOMPARE(log.count(QStringLiteral("BluezBleListener: We cannot listen for Bluetooth LE devices: no system bus")), 1);
}

QTEST_GUILESS_MAIN(TestWirelessNoBus)
#include "tst_wirelessnobus.moc"
