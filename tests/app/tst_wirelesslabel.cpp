// The status bar's RF label: what it shows of each wireless snapshot, and when the window
// starts its wireless scanner.
#include "app/MainWindow.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WidgetLookup.h"

#include <QLabel>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {
const QString kStarted = QStringLiteral("WirelessScanner: started (Wi-Fi + BLE) at 5000 ms");
const QString kStartText = QString::fromUtf8("RF: \u2014");
} // namespace

class TestWirelessLabel : public QObject
{
    Q_OBJECT

private slots:
    void labelShowsSnapshot_data();
    void labelShowsSnapshot();
    void scannerStartsAfterSixSeconds();
    void windowClosedEarlyStartsNoScan();
};

void TestWirelessLabel::labelShowsSnapshot_data()
{
    QTest::addColumn<bool>("wifiOk");
    QTest::addColumn<int>("networks");
    QTest::addColumn<bool>("bleOn");
    QTest::addColumn<int>("devices");
    QTest::addColumn<QString>("text");
    QTest::newRow("no Wi-Fi, four BLE devices")
        << false << 0 << true << 4 << QString::fromUtf8("RF: Wi-Fi \u2014 \u00b7 BT 4");
    QTest::newRow("seven networks, Bluetooth off")
        << true << 7 << false << 0 << QString::fromUtf8("RF: Wi-Fi 7 \u00b7 BT \u2014");
    QTest::newRow("both") << true << 0 << true << 12 << QString::fromUtf8("RF: Wi-Fi 0 \u00b7 BT 12");
}

void TestWirelessLabel::labelShowsSnapshot()
{
    QFETCH(bool, wifiOk);
    QFETCH(int, networks);
    QFETCH(bool, bleOn);
    QFETCH(int, devices);
    MainWindow window;
    auto *label = child<QLabel>(window, QStringLiteral("rfStatus"));
    QCOMPARE(label->text(), kStartText);

    WirelessSnapshot snap;
    snap.wifiScanOk = wifiOk;
    snap.wifiNetworkCount = networks;
    snap.wifiStrongestRssi = networks ? -60 : 0;
    snap.blePoweredOn = bleOn;
    snap.bleDeviceCount = devices;
    snap.bleStrongestRssi = devices ? -70 : 0;
    emit MainWindowTestAccess(window).wirelessScanner()->snapshot(snap);
    QTEST(label->text(), "text");
}

void TestWirelessLabel::scannerStartsAfterSixSeconds()
{
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    MainWindow window;
    WirelessScanner *scanner = MainWindowTestAccess(window).wirelessScanner();
    QVERIFY(scanner);
    QVERIFY(!scanner->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(scanner->isRunning(), 15000);
    // Not a speed limit: the scanner must not start before its delay.
    QVERIFY(clock.elapsed() >= 5500);
    QVERIFY(log.contains(QtInfoMsg, kStarted));
    // The first snapshot is one interval away: the label still shows its start text.
    QCOMPARE(child<QLabel>(window, QStringLiteral("rfStatus"))->text(), kStartText);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, QStringLiteral("rfStatus"))->text(),
                              QString::fromUtf8("RF: Wi-Fi \u2014 \u00b7 BT \u2014"), 15000);
}

void TestWirelessLabel::windowClosedEarlyStartsNoScan()
{
    LogCapture log;
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
    }
    // Nothing to wait for but the time the start timer would have taken.
    QTest::qWait(7000);
    QCOMPARE(log.count(QStringLiteral("WirelessScanner:")), 0);
}

QTEST_MAIN(TestWirelessLabel)
#include "tst_wirelesslabel.moc"
