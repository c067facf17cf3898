#include "sdr/BlockPower.h"
#include "sdr/MinstdShuffle.h"
#include "sdr/RepeatThrottle.h"
#include "sdr/SdrDeviceInfo.h"

#include <QVector>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <vector>

using namespace vesk::halvane;

using Block = std::vector<std::complex<float>>;
using Args = SdrDeviceInfo::Args;

Q_DECLARE_METATYPE(Block)
Q_DECLARE_METATYPE(Args)

class TestSdrKernels : public QObject
{
    Q_OBJECT

private slots:
    void blockPower_data();
    void blockPower();
    void deviceNaming_data();
    void deviceNaming();
    void shuffleIsUniformOverPermutations();
    void shuffleKeepsEveryElementAndHandlesTinyLists();
    void repeatThrottle();
};

void TestSdrKernels::blockPower_data()
{
    QTest::addColumn<Block>("block");
    QTest::addColumn<double>("expectedDb");

    QTest::newRow("empty") << Block{} << -120.0;
    QTest::newRow("all zero") << Block(4096) << -120.0;
    QTest::newRow("below silence threshold") << Block(64, {1e-13f, 0.0f}) << -120.0;
    QTest::newRow("full scale in-phase") << Block(4096, {1.0f, 0.0f}) << 0.0;
    QTest::newRow("full scale I and Q") << Block(4096, {0.6f, 0.8f}) << 0.0;
    QTest::newRow("amplitude 0.1") << Block(4096, {0.1f, 0.0f}) << -20.0;
    QTest::newRow("quadrature 0.01") << Block(100, {0.0f, 0.01f}) << -40.0;
    Block half(4096);
    for (std::size_t i = 0; i < half.size(); i += 2)
        half[i] = {1.0f, 0.0f};
    QTest::newRow("half the samples silent") << half << 10.0 * std::log10(0.5);

    // Non-finite samples are left out; the rest of the block still counts.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Block spoilt(4096, {0.1f, 0.0f});
    spoilt[0] = {nan, 0.0f};
    spoilt[1] = {0.0f, inf};
    spoilt[4095] = {-inf, nan};
    QTest::newRow("Inf and NaN samples left out") << spoilt << -20.0;
    QTest::newRow("all NaN") << Block(4096, {nan, nan}) << -120.0;
    QTest::newRow("all Inf") << Block(16, {inf, -inf}) << -120.0;
    // A finite sample too large to square in single precision.
    QTest::newRow("huge finite samples") << Block(8, {1e30f, 0.0f}) << 600.0;
}

void TestSdrKernels::blockPower()
{
    QFETCH(Block, block);
    QFETCH(double, expectedDb);
    QVERIFY2(std::abs(blockPowerDb(block.data(), block.size()) - expectedDb) < 1e-5,
             qPrintable(QString::number(blockPowerDb(block.data(), block.size()), 'g', 12)));
}

void TestSdrKernels::deviceNaming_data()
{
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("serial");

    QTest::newRow("label wins over product")
        << Args{{"label", "My Radio"}, {"product", "RTL2838"}, {"driver", "rtlsdr"}, {"serial", "0001"}}
        << "My Radio" << "rtlsdr" << "0001";
    QTest::newRow("label present but empty") << Args{{"label", ""}, {"product", "RTL2838"}} << ""
                                             << "" << "";
    QTest::newRow("product only") << Args{{"product", "RTL2838"}, {"driver", "rtlsdr"}} << "RTL2838"
                                  << "rtlsdr" << "";
    QTest::newRow("neither label nor product") << Args{{"serial", "42"}} << "Unknown SDR Device" << ""
                                               << "42";
    QTest::newRow("nothing at all") << Args{} << "Unknown SDR Device" << "" << "";
    QTest::newRow("UTF-8 label") << Args{{"label", "Empf\xc3\xa4nger \xe2\x80\x94 1"}}
                                 << QString::fromUtf8("Empf\u00e4nger \u2014 1") << "" << "";
}

void TestSdrKernels::deviceNaming()
{
    QFETCH(Args, args);
    QFETCH(QString, name);
    QFETCH(QString, driver);
    QFETCH(QString, serial);

    const SdrDeviceInfo info = SdrDeviceInfo::fromArgs(args);
    QCOMPARE(info.name, name);
    QCOMPARE(info.name.isNull(), false);
    QCOMPARE(info.driver, driver);
    QCOMPARE(info.serial, serial);
    QVERIFY(info.args == args); // handed back unchanged when the device is opened
}

// Every arrangement of three elements must come out equally often; a shuffle that swaps
// with any position, or never leaves an element in place, fails this by far.
void TestSdrKernels::shuffleIsUniformOverPermutations()
{
    std::mt19937 seeds(12345);
    std::uniform_int_distribution<std::uint32_t> seedRange(1, 2147483646);
    std::map<std::array<int, 3>, int> counts;
    const int trials = 60000;
    for (int t = 0; t < trials; ++t) {
        QVector<int> list{0, 1, 2};
        minstdShuffle(list, seedRange(seeds));
        counts[{list[0], list[1], list[2]}]++;
    }
    QCOMPARE(counts.size(), std::size_t(6));
    const double expected = trials / 6.0;
    double chiSquare = 0.0;
    for (const auto &entry : counts)
        chiSquare += (entry.second - expected) * (entry.second - expected) / expected;
    // 5 degrees of freedom: 35.9 is exceeded by chance once in a million runs.
    QVERIFY2(chiSquare < 35.9, qPrintable(QString::number(chiSquare)));
}

void TestSdrKernels::shuffleKeepsEveryElementAndHandlesTinyLists()
{
    QVector<int> empty;
    minstdShuffle(empty, 7);
    QVERIFY(empty.isEmpty());

    QVector<int> one{42};
    minstdShuffle(one, 7);
    QCOMPARE(one, QVector<int>{42});

    QVector<int> many(1000);
    std::iota(many.begin(), many.end(), 0);
    const QVector<int> original = many;
    minstdShuffle(many, 2147483646);
    QVERIFY(many != original);
    std::sort(many.begin(), many.end());
    QCOMPARE(many, original);

    // The order depends only on the seed.
    QVector<int> a = original, b = original;
    minstdShuffle(a, 99);
    minstdShuffle(b, 99);
    QCOMPARE(a, b);
}

// One line for the first failure, then at most one per interval with the count since the
// last line, and the rest of the count when the failures stop: every failure counted once.
void TestSdrKernels::repeatThrottle()
{
    RepeatThrottle throttle(1000);
    auto decision = throttle.occurred(0);
    QVERIFY(decision.log);
    QCOMPARE(decision.repeats, 0u);
    for (int ms = 1; ms < 1000; ++ms)
        QVERIFY(!throttle.occurred(ms).log);
    decision = throttle.occurred(1000);
    QVERIFY(decision.log);
    QCOMPARE(decision.repeats, 1000u); // 999 left out, and this one
    QVERIFY(!throttle.occurred(1500).log);
    QVERIFY(!throttle.occurred(1600).log);
    QCOMPARE(throttle.cleared(), 2u);
    QCOMPARE(throttle.cleared(), 0u);

    // After a pause the next failure is reported at once again.
    decision = throttle.occurred(1700);
    QVERIFY(decision.log);
    QCOMPARE(decision.repeats, 0u);
    QCOMPARE(throttle.cleared(), 0u);
}

QTEST_APPLESS_MAIN(TestSdrKernels)
#include "tst_sdrkernels.moc"
