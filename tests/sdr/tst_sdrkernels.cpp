/*
 * Unit tests for the signal kernels behind a sweep: whole-block power, power measured in a step's
 * channel, the choice of channel width, device naming from SoapySDR-style arguments, a seeded
 * shuffle and a log throttle. The channel tests make their own IQ with airBlock, which is noise
 * plus an optionally FM-modulated carrier. They compare the measured power with the share of the
 * noise that falls inside the channel, as given by noiseInWidthDb. The kernels are called
 * directly, with no device and no event loop. Each _data slot builds the rows that its matching
 * slot fetches.
 */
#include "sdr/BlockPower.h"
#include "sdr/ChannelPower.h"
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

// Registers Block and Args with Qt's meta-type system, so they can be used as QTest data columns.
Q_DECLARE_METATYPE(Block)
Q_DECLARE_METATYPE(Args)

namespace {

// Sample rate that every synthetic block is taken to have. It also sets how much noise falls into
// a channel of a given width.
constexpr double kRate = 2.4e6;
constexpr double kTwoPi = 6.283185307179586;

// IQ as a receiver centred at 0 Hz sees it: complex Gaussian noise of the given total power,
// plus a carrier of the given power at offsetHz, frequency-modulated by a 1 kHz tone with
// deviationHz (0: unmodulated).
Block airBlock(std::size_t count, double noiseDb, double offsetHz, double carrierDb, double deviationHz,
               unsigned seed = 1)
{
    Block block(count);
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, float(std::sqrt(std::pow(10.0, noiseDb / 10.0) / 2.0)));
    // Carrier amplitude from its power in dB. For example, 20·log10(0.25) ≈ -12.04 dB gives an
    // amplitude of 0.25 and a power of 0.0625.
    const double amplitude = std::pow(10.0, carrierDb / 20.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / kRate;
        // Adds the instantaneous frequency, the offset plus the deviation times the 1 kHz sine,
        // divided by the rate. This gives radians per sample, so the carrier is phase-continuous
        // FM.
        phase += kTwoPi * (offsetHz + deviationHz * std::sin(kTwoPi * 1000.0 * t)) / kRate;
        // Keeps the accumulated phase within one turn, so cos and sin stay precise over blocks of
        // hundreds of thousands of samples.
        phase = std::fmod(phase, kTwoPi);
        block[i] = std::complex<float>(float(amplitude * std::cos(phase)) + gauss(random),
                                       float(amplitude * std::sin(phase)) + gauss(random));
    }
    return block;
}

double noiseInWidthDb(double noiseDb, double widthHz)
{
    // The noise is spread flat over kRate, so a width W holds W/kRate of it. For example, -60 dB
    // in 200 kHz gives -60 + 10·log10(200e3/2.4e6) ≈ -70.79 dB.
    return noiseDb + 10.0 * std::log10(widthHz / kRate);
}

} // namespace

class TestSdrKernels : public QObject
{
    Q_OBJECT

private slots:
    void blockPower_data();
    void blockPower();
    void channelPower_data();
    void channelPower();
    void channelNoiseFollowsWidth_data();
    void channelNoiseFollowsWidth();
    void channelPowerKeepsBlockPowerGuarantees_data();
    void channelPowerKeepsBlockPowerGuarantees();
    void channelWidthForStep_data();
    void channelWidthForStep();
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

    // Blocks with no measurable power read -120 dB rather than minus infinity. The empty, all-zero
    // and tiny-sample rows all expect that value.
    QTest::newRow("empty") << Block{} << -120.0;
    QTest::newRow("all zero") << Block(4096) << -120.0;
    QTest::newRow("below silence threshold") << Block(64, {1e-13f, 0.0f}) << -120.0;
    QTest::newRow("full scale in-phase") << Block(4096, {1.0f, 0.0f}) << 0.0;
    QTest::newRow("full scale I and Q") << Block(4096, {0.6f, 0.8f}) << 0.0;
    QTest::newRow("amplitude 0.1") << Block(4096, {0.1f, 0.0f}) << -20.0;
    // 0.01² = 1e-4, which is -40 dB. The row also shows that a 100-sample block is measured like a
    // long one.
    QTest::newRow("quadrature 0.01") << Block(100, {0.0f, 0.01f}) << -40.0;
    // Every other sample is at full scale, so the mean square is 0.5, about -3.01 dB.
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
    // The 4093 finite samples of 0.1 give exactly -20 dB within the 1e-5 tolerance. So the spoilt
    // samples are left out of the count as well as the sum.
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
    // Tolerance of 1e-5 dB. On failure the message prints the measured value to 12 significant
    // digits.
    QVERIFY2(std::abs(blockPowerDb(block.data(), block.size()) - expectedDb) < 1e-5,
             qPrintable(QString::number(blockPowerDb(block.data(), block.size()), 'g', 12)));
}

// A WFM station (-12 dBFS, 75 kHz deviation) over a -60 dBFS noise floor, measured in the
// step's channel: on its own step it reads its power; steps 200 kHz away see only the noise
// in their own channel, far more than 20 dB down, although the station is inside their block.
void TestSdrKernels::channelPower_data()
{
    QTest::addColumn<double>("widthHz");
    QTest::addColumn<double>("offsetHz");    // the station, from the tuned centre
    QTest::addColumn<double>("deviationHz"); // 0: a bare carrier
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<double>("expectedDb");
    QTest::addColumn<double>("toleranceDb");

    // The station's power, 20·log10(0.25) ≈ -12.04 dB. fm200 is the -60 dB floor in 200 kHz, about
    // -70.79 dB.
    const double station = 20.0 * std::log10(0.25);
    const double noise = -60.0;
    const double fm200 = noiseInWidthDb(noise, 200e3);
    // Rows that read the station get 0.3 dB of tolerance. Rows that read only noise get 1.5 dB,
    // because a noise estimate scatters more.
    QTest::newRow("WFM station on its step") << 200e3 << 0.0 << 75e3 << 4096 << station << 0.3;
    QTest::newRow("WFM station, step 200 kHz above") << 200e3 << -200e3 << 75e3 << 4096 << fm200 << 1.5;
    QTest::newRow("WFM station, step 200 kHz below") << 200e3 << 200e3 << 75e3 << 4096 << fm200 << 1.5;
    QTest::newRow("WFM station, step 400 kHz away") << 200e3 << 400e3 << 75e3 << 4096 << fm200 << 1.5;
    QTest::newRow("WFM station on its step, short read") << 200e3 << 0.0 << 75e3 << 3000 << station << 0.3;
    QTest::newRow("WFM station 200 kHz away, short read") << 200e3 << 200e3 << 75e3 << 3000 << fm200 << 1.5;
    QTest::newRow("WFM station on its step, long read") << 200e3 << 0.0 << 75e3 << 10000 << station << 0.3;
    // A 12.5 kHz channel reaches 6.25 kHz either side of centre. So a carrier 4 kHz off is inside
    // it, and one 12.5 kHz off reads only noise.
    QTest::newRow("carrier inside a 12.5 kHz channel") << 12.5e3 << 4e3 << 0.0 << 4096 << station << 0.3;
    QTest::newRow("carrier just outside a 12.5 kHz channel")
        << 12.5e3 << 12.5e3 << 0.0 << 4096 << noiseInWidthDb(noise, 12.5e3) << 2.0;
    // A width of 0, a width equal to the rate, and a 40-sample block too short to resolve all fall
    // back to the whole block. In each case a station 1 MHz off counts in full.
    QTest::newRow("whole block: the station 1 MHz off counts") << 0.0 << 1e6 << 75e3 << 4096 << station << 0.3;
    QTest::newRow("channel as wide as the rate: whole block") << kRate << 1e6 << 75e3 << 4096 << station << 0.3;
    QTest::newRow("too short to resolve: whole block") << 200e3 << 1e6 << 75e3 << 40 << station << 0.5;
}

void TestSdrKernels::channelPower()
{
    QFETCH(double, widthHz);
    QFETCH(double, offsetHz);
    QFETCH(double, deviationHz);
    QFETCH(int, blockSize);
    QFETCH(double, expectedDb);
    QFETCH(double, toleranceDb);

    ChannelPower channel;
    channel.setChannel(widthHz, kRate);
    // Averaged over many blocks, as a step averages its reads, so noise is measured well.
    const Block air = airBlock(std::size_t(blockSize) * 64, -60.0, offsetHz, 20.0 * std::log10(0.25), deviationHz);
    double meanSquare = 0.0;
    for (int b = 0; b < 64; ++b)
        meanSquare += channel.meanSquare(air.data() + b * blockSize, std::size_t(blockSize));
    // For example, 64 blocks each near 0.0625 average to 0.0625, which is -12.04 dB.
    const double measured = meanSquareToDb(meanSquare / 64.0);
    QVERIFY2(std::abs(measured - expectedDb) < toleranceDb,
             qPrintable(QStringLiteral("%1 dB, expected %2").arg(measured).arg(expectedDb)));
}

// Noise alone: its power in the channel scales with the channel's width.
void TestSdrKernels::channelNoiseFollowsWidth_data()
{
    QTest::addColumn<double>("widthHz");
    // Every width is below kRate, so none of them falls back to measuring the whole block, as the
    // next check requires.
    for (double width : {10e3, 12.5e3, 25e3, 100e3, 200e3, 1e6, 2e6})
        QTest::newRow(qPrintable(QStringLiteral("%1 kHz").arg(width / 1e3))) << width;
}

void TestSdrKernels::channelNoiseFollowsWidth()
{
    QFETCH(double, widthHz);
    ChannelPower channel;
    channel.setChannel(widthHz, kRate);
    QVERIFY(!channel.measuresWholeBlock());
    // The summed bins make up the width to within one bin.
    QVERIFY(std::abs(channel.noiseBandwidthHz() - widthHz) <= kRate / double(ChannelPower::kMaxSegment));

    // A carrier at -300 dB adds nothing measurable, so this is noise alone: 819200 samples from
    // seed 7.
    const Block noise = airBlock(4096 * 200, -50.0, 0.0, -300.0, 0.0, 7);
    const double measured = channel.powerDb(noise.data(), noise.size());
    // Compared against the channel's own noise bandwidth rather than the nominal width, so
    // rounding to whole bins is not counted as an error.
    const double expected = noiseInWidthDb(-50.0, channel.noiseBandwidthHz());
    QVERIFY2(std::abs(measured - expected) < 0.4,
             qPrintable(QStringLiteral("%1 dB, expected %2").arg(measured).arg(expected)));
}

// The guarantees of the whole-block measure hold in the channel too.
void TestSdrKernels::channelPowerKeepsBlockPowerGuarantees_data()
{
    QTest::addColumn<Block>("block");
    QTest::addColumn<double>("expectedDb");

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("empty") << Block{} << -120.0;
    QTest::newRow("all zero") << Block(4096) << -120.0;
    QTest::newRow("below silence threshold") << Block(4096, {1e-13f, 0.0f}) << -120.0;
    // A constant block is a carrier at 0 Hz, the centre of the 200 kHz channel, so all of its
    // power is inside the channel.
    QTest::newRow("full scale carrier on the centre") << Block(4096, {0.6f, 0.8f}) << 0.0;
    QTest::newRow("amplitude 0.1") << Block(4096, {0.1f, 0.0f}) << -20.0;
    Block spoilt(4096, {0.1f, 0.0f});
    spoilt[100] = {nan, 0.0f};
    spoilt[2000] = {0.0f, inf};
    spoilt[4095] = {-inf, nan};
    QTest::newRow("Inf and NaN samples left out") << spoilt << -20.0;
    QTest::newRow("all NaN") << Block(4096, {nan, nan}) << -120.0;
    QTest::newRow("all Inf") << Block(4096, {inf, -inf}) << -120.0;
    QTest::newRow("huge finite samples") << Block(4096, {1e30f, 0.0f}) << 600.0;
    // 3e38 is close to the largest float. Its square is far beyond float range, yet the result
    // must be finite and about 20·log10(3e38) ≈ 769.5 dB.
    QTest::newRow("largest finite samples") << Block(4096, {3e38f, 0.0f}) << 20.0 * std::log10(3e38);
}

void TestSdrKernels::channelPowerKeepsBlockPowerGuarantees()
{
    QFETCH(Block, block);
    QFETCH(double, expectedDb);
    ChannelPower channel;
    channel.setChannel(200e3, kRate);
    const double measured = channel.powerDb(block.data(), block.size());
    // Checked first, so an overflow to infinity fails here with a clear cause rather than as a
    // size mismatch.
    QVERIFY(std::isfinite(measured));
    QVERIFY2(std::abs(measured - expectedDb) < 0.05, qPrintable(QString::number(measured, 'g', 12)));
}

void TestSdrKernels::channelWidthForStep_data()
{
    QTest::addColumn<double>("bandwidthHz");
    QTest::addColumn<double>("stepSizeHz");
    QTest::addColumn<double>("widthHz");
    QTest::addColumn<bool>("wholeBlock");

    // The rows show the order of choice. A band's bandwidth is taken first, then the step spacing,
    // and 0 means the whole block. A bandwidth above the rate is returned as it is but still
    // measures the whole block. A NaN bandwidth is treated as absent.
    QTest::newRow("the band's bandwidth") << 200e3 << 100e3 << 200e3 << false;
    QTest::newRow("no bandwidth: the step spacing") << 0.0 << 25e3 << 25e3 << false;
    QTest::newRow("neither: the whole block") << 0.0 << 0.0 << 0.0 << true;
    QTest::newRow("a bandwidth wider than the rate: the whole block") << 3e6 << 100e3 << 3e6 << true;
    QTest::newRow("a bandwidth that is not a number: the step spacing")
        << std::numeric_limits<double>::quiet_NaN() << 12.5e3 << 12.5e3 << false;
}

void TestSdrKernels::channelWidthForStep()
{
    QFETCH(double, bandwidthHz);
    QFETCH(double, stepSizeHz);
    QFETCH(double, widthHz);
    QFETCH(bool, wholeBlock);
    QCOMPARE(ChannelPower::widthForStep(bandwidthHz, stepSizeHz), widthHz);
    ChannelPower channel;
    channel.setChannel(ChannelPower::widthForStep(bandwidthHz, stepSizeHz), kRate);
    QCOMPARE(channel.measuresWholeBlock(), wholeBlock);
}

void TestSdrKernels::deviceNaming_data()
{
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("serial");

    // The label is preferred over the product for the name. Driver and serial are copied from
    // their own keys, and empty strings are used when a key is missing.
    QTest::newRow("label wins over product")
        << Args{{"label", "My Radio"}, {"product", "RTL2838"}, {"driver", "rtlsdr"}, {"serial", "0001"}}
        << "My Radio" << "rtlsdr" << "0001";
    // An empty label still wins over the product, giving an empty name. The isNull check in
    // deviceNaming requires that empty name to be non-null.
    QTest::newRow("label present but empty") << Args{{"label", ""}, {"product", "RTL2838"}} << ""
                                             << "" << "";
    QTest::newRow("product only") << Args{{"product", "RTL2838"}, {"driver", "rtlsdr"}} << "RTL2838"
                                  << "rtlsdr" << "";
    // With neither a label nor a product, the name falls back to a fixed text while the serial is
    // still taken.
    QTest::newRow("neither label nor product") << Args{{"serial", "42"}} << "Unknown SDR Device" << ""
                                               << "42";
    QTest::newRow("nothing at all") << Args{} << "Unknown SDR Device" << "" << "";
    // The label's bytes are UTF-8 and must come out as the two non-ASCII characters, not as
    // Latin-1 mojibake.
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
    // Fixed seed, so the 60000 trial seeds are the same on every run. They are drawn from 1 to
    // 2^31-2, the nonzero states of a Lehmer generator with modulus 2^31-1.
    std::mt19937 seeds(12345);
    std::uniform_int_distribution<std::uint32_t> seedRange(1, 2147483646);
    std::map<std::array<int, 3>, int> counts;
    const int trials = 60000;
    for (int t = 0; t < trials; ++t) {
        QVector<int> list{0, 1, 2};
        minstdShuffle(list, seedRange(seeds));
        counts[{list[0], list[1], list[2]}]++;
    }
    // All six orders of three elements must occur.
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
    // Empty and one-element lists must come back unchanged, without any out-of-range access.
    minstdShuffle(empty, 7);
    QVERIFY(empty.isEmpty());

    QVector<int> one{42};
    minstdShuffle(one, 7);
    QCOMPARE(one, QVector<int>{42});

    QVector<int> many(1000);
    std::iota(many.begin(), many.end(), 0);
    const QVector<int> original = many;
    minstdShuffle(many, 2147483646);
    // With 1000 elements, a result identical to the input would mean nothing was shuffled. Sorting
    // back to the original proves that no element was lost or duplicated.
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
    // The first failure at 0 ms is logged at once, with no repeats yet.
    auto decision = throttle.occurred(0);
    QVERIFY(decision.log);
    QCOMPARE(decision.repeats, 0u);
    // Every failure within the 1000 ms interval is held back.
    for (int ms = 1; ms < 1000; ++ms)
        QVERIFY(!throttle.occurred(ms).log);
    decision = throttle.occurred(1000);
    QVERIFY(decision.log);
    QCOMPARE(decision.repeats, 1000u); // 999 left out, and this one
    // These two fall within the next interval, so they are only counted.
    QVERIFY(!throttle.occurred(1500).log);
    QVERIFY(!throttle.occurred(1600).log);
    // cleared() hands back the 2 counted since the last line and resets the count, so a second
    // call returns 0.
    QCOMPARE(throttle.cleared(), 2u);
    QCOMPARE(throttle.cleared(), 0u);

    // After a pause the next failure is reported at once again.
    decision = throttle.occurred(1700);
    // The interval restarts after cleared(), so a failure only 700 ms after the last logged line
    // is reported at once.
    QVERIFY(decision.log);
    QCOMPARE(decision.repeats, 0u);
    QCOMPARE(throttle.cleared(), 0u);
}

QTEST_APPLESS_MAIN(TestSdrKernels)
#include "tst_sdrkernels.moc"
