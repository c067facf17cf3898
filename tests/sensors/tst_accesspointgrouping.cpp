// NetworkManager's access points turned into networks with an RSSI in dBm.
#include "sensors/AccessPointGrouping.h"

#include <QtTest>

using namespace vesk::halvane;

class TestAccessPointGrouping : public QObject
{
    Q_OBJECT

private slots:
    void dbmFromPercent_data();
    void dbmFromPercent();
    void networks_data();
    void networks();
};

// The expected values lie on a straight line from -100 dBm at 0 % to -40 dBm at 100 %, 0.6 dB per
// percent: 75 % gives -100 + 45 = -55, and 33 % gives -80.2, which the table expects as -80.
void TestAccessPointGrouping::dbmFromPercent_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("dbm");
    // NetworkManager maps -100..-40 dBm linearly onto 0..100 %.
    QTest::newRow("0 %") << 0 << -100;
    QTest::newRow("33 %") << 33 << -80;
    QTest::newRow("50 %") << 50 << -70;
    QTest::newRow("75 %") << 75 << -55;
    QTest::newRow("100 %") << 100 << -40;
    // Inputs outside 0..100 are clamped before the mapping, so 255 gives the 100 % value and -3
    // gives the 0 % value.
    QTest::newRow("above 100 % is clamped") << 255 << -40;
    QTest::newRow("below 0 % is clamped") << -3 << -100;
}

void TestAccessPointGrouping::dbmFromPercent()
{
    QFETCH(int, percent);
    QTEST(accesspoints::dbmFromStrengthPercent(percent), "dbm");
}

void TestAccessPointGrouping::networks_data()
{
    QTest::addColumn<QStringList>("ssids");
    QTest::addColumn<QList<int>>("percents");
    QTest::addColumn<QList<int>>("rssi");
    QTest::newRow("distinct networks") << QStringList{"a", "b", "c"} << QList<int>{50, 75, 33}
                                       << QList<int>{-70, -55, -80};
    // "a" appears at 33 % and 75 %, and only 75 % (-55) is kept. The result lists networks in
    // order of first appearance, so "a" comes before "b".
    QTest::newRow("one SSID counts once at its strongest")
        << QStringList{"a", "b", "a"} << QList<int>{33, 50, 75} << QList<int>{-55, -70};
    // Each access point with an empty SSID is its own entry, so two hidden ones at 50 % give two
    // -70 values.
    QTest::newRow("hidden networks count per access point")
        << QStringList{"", "", "a"} << QList<int>{50, 50, 33} << QList<int>{-70, -70, -80};
    QTest::newRow("none") << QStringList{} << QList<int>{} << QList<int>{};
}

void TestAccessPointGrouping::networks()
{
    QFETCH(QStringList, ssids);
    QFETCH(QList<int>, percents);
    std::vector<AccessPointSample> aps;
    // The SSIDs and percents are paired by index, so both columns of a row must have the same
    // length.
    for (int i = 0; i < ssids.size(); ++i)
        aps.push_back({ssids.at(i).toStdString(), percents.at(i)});
    const std::vector<int> rssi = accesspoints::networkRssi(aps);
    QTEST(QList<int>(rssi.begin(), rssi.end()), "rssi");
}

QTEST_APPLESS_MAIN(TestAccessPointGrouping)
#include "tst_accesspointgrouping.moc"
