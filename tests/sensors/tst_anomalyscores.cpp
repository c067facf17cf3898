// Each concrete sensor's anomaly-score rule as a table, and the recent past the rules judge
// against.
#include "sensors/AnomalyScores.h"
#include "sensors/RecentValues.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace vesk::halvane;
using namespace vesk::halvane::anomalyscore;

namespace {

// A NaN stands for a value with no recent past or no measurement. Every rule below expects score 0
// when either of its inputs is NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

class TestAnomalyScores : public QObject
{
    Q_OBJECT

private slots:
    void emfMeter_data();
    void emfMeter();
    void voice_data();
    void voice();
    void wireless_data();
    void wireless();
    void light_data();
    void light();
    void compass_data();
    void compass();
    void median_data();
    void median();
    void circularMean_data();
    void circularMean();
};

void TestAnomalyScores::emfMeter_data()
{
    QTest::addColumn<double>("milligauss");
    QTest::addColumn<double>("median");
    QTest::addColumn<float>("score");
    QTest::newRow("steady room") << 1.0 << 1.0 << 0.0f;
    QTest::newRow("a fall is no anomaly") << 0.2 << 3.0 << 0.0f;
    QTest::newRow("half the reference rise") << 3.5 << 1.0 << 0.35f;
    QTest::newRow("the reference rise is the threshold") << 6.0 << 1.0 << 0.7f;
    QTest::newRow("a large spike saturates") << 25.0 << 1.0 << 1.0f;
    QTest::newRow("no baseline yet") << 25.0 << kNaN << 0.0f;
    QTest::newRow("reading not a number") << kNaN << 1.0 << 0.0f;
}

void TestAnomalyScores::emfMeter()
{
    QFETCH(double, milligauss);
    QFETCH(double, median);
    QFETCH(float, score);
    QCOMPARE(emfMeterScore(milligauss, median), score);
}

// The score is the confidence itself clamped to [0, 1], and NaN gives 0.
void TestAnomalyScores::voice_data()
{
    QTest::addColumn<float>("confidence");
    QTest::addColumn<float>("score");
    QTest::newRow("the detector's own threshold") << 0.5f << 0.5f;
    QTest::newRow("a confident voice") << 0.83f << 0.83f;
    QTest::newRow("above one is one") << 1.4f << 1.0f;
    QTest::newRow("below zero is zero") << -0.2f << 0.0f;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
}

void TestAnomalyScores::voice()
{
    QFETCH(float, confidence);
    QFETCH(float, score);
    QCOMPARE(voiceScore(confidence), score);
}

// The scores fit 0.7 × |change| / max(median, 3) for both counts and 0.7 per 15 dB for both
// strengths, clamped to 1, with the largest of the four deciding. For example, devices 1 → 2 gives
// 1/3 × 0.7, and in the largest-jump row networks 6 → 9 gives 0.35, which beats Wi-Fi's 6 dB at
// 0.28.
void TestAnomalyScores::wireless_data()
{
    QTest::addColumn<QList<double>>("now");    // networks, Wi-Fi dBm, devices, BLE dBm
    QTest::addColumn<QList<double>>("median"); // the same four
    QTest::addColumn<float>("score");
    QTest::newRow("nothing changed") << QList<double>{6, -55, 4, -70} << QList<double>{6, -55, 4, -70} << 0.0f;
    QTest::newRow("networks doubled") << QList<double>{12, -55, 4, -70} << QList<double>{6, -55, 4, -70} << 0.7f;
    QTest::newRow("networks halved") << QList<double>{3, -55, 4, -70} << QList<double>{6, -55, 4, -70} << 0.35f;
    QTest::newRow("one device more among few is little")
        << QList<double>{6, -55, 2, -70} << QList<double>{6, -55, 1, -70} << float(0.7 / 3.0);
    QTest::newRow("strongest Wi-Fi up 15 dB") << QList<double>{6, -40, 4, -70} << QList<double>{6, -55, 4, -70} << 0.7f;
    QTest::newRow("strongest BLE down 30 dB saturates")
        << QList<double>{6, -55, 4, -100} << QList<double>{6, -55, 4, -70} << 1.0f;
    QTest::newRow("the largest jump decides")
        << QList<double>{9, -49, 4, -70} << QList<double>{6, -55, 4, -70} << 0.35f;
    // NaN in the current Bluetooth values drops them from the comparison, so Wi-Fi's doubling
    // alone gives 0.7.
    QTest::newRow("Bluetooth off: Wi-Fi alone") << QList<double>{12, -55, kNaN, kNaN}
                                                << QList<double>{6, -55, 4, -70} << 0.7f;
    QTest::newRow("no past yet") << QList<double>{12, -40, 9, -40} << QList<double>{kNaN, kNaN, kNaN, kNaN} << 0.0f;
}

void TestAnomalyScores::wireless()
{
    QFETCH(QList<double>, now);
    QFETCH(QList<double>, median);
    QFETCH(float, score);
    // The braces fill the fields in column order (networks, Wi-Fi dBm, devices, BLE dBm), so the
    // lists must keep that order.
    const WirelessMeasure a{now[0], now[1], now[2], now[3]};
    const WirelessMeasure b{median[0], median[1], median[2], median[3]};
    QCOMPARE(wirelessScore(a, b), score);
}

// The rows fit 0.7 × |log2(level / median)| clamped to 1, so doubling and halving score the same.
// In the dark-room row, 300 / 2 = 150 gives about 5.1, which clamps to 1. A median of 0 scores 0
// instead of dividing by zero.
void TestAnomalyScores::light_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("median");
    QTest::addColumn<float>("score");
    QTest::newRow("steady") << 120.0 << 120.0 << 0.0f;
    QTest::newRow("twice as bright") << 240.0 << 120.0 << 0.7f;
    QTest::newRow("half as bright") << 60.0 << 120.0 << 0.7f;
    QTest::newRow("a little brighter") << 140.0 << 120.0 << float(0.7 * std::log2(140.0 / 120.0));
    QTest::newRow("a lamp in a dark room") << 300.0 << 2.0 << 1.0f;
    QTest::newRow("darkness flickering") << 1.0 << 0.0 << 0.0f;
    QTest::newRow("no past yet") << 500.0 << kNaN << 0.0f;
}

void TestAnomalyScores::light()
{
    QFETCH(double, level);
    QFETCH(double, median);
    QFETCH(float, score);
    QCOMPARE(lightScore(level, median), score);
}

// The rows fit 0.7 per 30 degrees of the shorter arc, clamped to 1: 3° gives 0.07, 350° against
// 20° is 30° across north rather than 330°, and 180° gives 4.2, which clamps to 1.
void TestAnomalyScores::compass_data()
{
    QTest::addColumn<double>("heading");
    QTest::addColumn<double>("mean");
    QTest::addColumn<float>("score");
    QTest::newRow("still") << 90.0 << 90.0 << 0.0f;
    QTest::newRow("a small wobble") << 93.0 << 90.0 << 0.07f;
    QTest::newRow("thirty degrees") << 120.0 << 90.0 << 0.7f;
    QTest::newRow("across north") << 350.0 << 20.0 << 0.7f;
    QTest::newRow("turned round") << 270.0 << 90.0 << 1.0f;
    QTest::newRow("no past yet") << 45.0 << kNaN << 0.0f;
}

void TestAnomalyScores::compass()
{
    QFETCH(double, heading);
    QFETCH(double, mean);
    QFETCH(float, score);
    QCOMPARE(compassScore(heading, mean), score);
}

// An even count averages the two middle values: sorted {1, 2, 3, 4} gives 2.5. In the spike row,
// sorted {0.9, 1, 25} gives 1.
void TestAnomalyScores::median_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("median");
    QTest::newRow("one") << QList<double>{4.0} << 4.0;
    QTest::newRow("odd count") << QList<double>{5.0, 1.0, 3.0} << 3.0;
    QTest::newRow("even count") << QList<double>{4.0, 1.0, 3.0, 2.0} << 2.5;
    QTest::newRow("a spike does not move it") << QList<double>{1.0, 25.0, 0.9} << 1.0;
    // Room for four: the first two values have left.
    QTest::newRow("oldest dropped") << QList<double>{100.0, 100.0, 1.0, 2.0, 3.0, 4.0} << 2.5;
}

void TestAnomalyScores::median()
{
    QFETCH(QList<double>, values);
    QFETCH(double, median);
    // The window holds at most four values, and when empty its median is NaN.
    RecentValues<4> recent;
    QVERIFY(std::isnan(recent.median()));
    for (double v : values)
        recent.add(v);
    QCOMPARE(recent.median(), median);
    // The size is capped at the capacity, so six additions leave four.
    QCOMPARE(recent.size(), std::min<std::size_t>(std::size_t(values.size()), 4));
}

// Headings are averaged on the circle, so 350° and 10° give 0° rather than 180°. Opposite headings
// cancel out and leave no mean, which is NaN.
void TestAnomalyScores::circularMean_data()
{
    QTest::addColumn<QList<double>>("headings");
    QTest::addColumn<double>("mean");
    QTest::newRow("one") << QList<double>{45.0} << 45.0;
    QTest::newRow("either side of north") << QList<double>{350.0, 10.0} << 0.0;
    QTest::newRow("either side of west") << QList<double>{260.0, 280.0} << 270.0;
    QTest::newRow("opposite headings have none") << QList<double>{0.0, 180.0} << kNaN;
}

void TestAnomalyScores::circularMean()
{
    QFETCH(QList<double>, headings);
    QFETCH(double, mean);
    RecentValues<8> recent;
    for (double h : headings)
        recent.add(h);
    const double got = recent.circularMeanDegrees();
    if (std::isnan(mean)) {
        // NaN never compares equal to itself, so the no-mean case is checked with isnan rather
        // than QCOMPARE.
        QVERIFY2(std::isnan(got), qPrintable(QString::number(got)));
    } else {
        // 0 and 360 are the same heading.
        const double apart = std::fmod(std::abs(got - mean), 360.0);
        // The distance is taken the shorter way round, so a result of 359.9999999999 and an
        // expected 0 count as equal.
        QVERIFY2(std::min(apart, 360.0 - apart) < 1e-9, qPrintable(QString::number(got)));
    }
}

QTEST_GUILESS_MAIN(TestAnomalyScores)
#include "tst_anomalyscores.moc"
