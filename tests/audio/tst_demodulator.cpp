#include "audio/AudioDemodulator.h"
#include "audio/DemodulationPipeline.h"
#include "audio/DemodulatorStages.h"
#include "tests/support/ToneAnalysis.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

using namespace vesk::halvane;
using dsp::IqSample;

namespace {

IqSamples noiseBlock(std::size_t count, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    IqSamples block(count);
    for (auto &s : block)
        s = {normal(rng), normal(rng)};
    return block;
}

// e^{j·step·n} for n = first … first + count − 1: a carrier `step` radians per sample off
// the tuned frequency.
IqSamples phasor(std::size_t first, std::size_t count, float step)
{
    IqSamples block(count);
    for (std::size_t i = 0; i < count; ++i)
        block[i] = std::polar(0.7f, step * static_cast<float>(first + i));
    return block;
}

std::vector<float> audioOf(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<std::vector<float>>();
}

} // namespace

class DemodulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void blockSizes_data();
    void blockSizes();
    void silentCases_data();
    void silentCases();
    void valuesBeforeFiltering_data();
    void valuesBeforeFiltering();
    void constantCarrierGivesZero_data();
    void constantCarrierGivesZero();
    void discriminatorStateIsSharedAndCarried();
    void dcBlockerCarriesStateAcrossBlocks();
    void amEnvelopeSurvivesLargeSamples();
    void lowPass_data();
    void lowPass();
    void decimationAveragesGroups_data();
    void decimationAveragesGroups();
    void normalization_data();
    void normalization();
    void discriminatorMatchesAtan2_data();
    void discriminatorMatchesAtan2();
    void toneIsRecovered_data();
    void toneIsRecovered();
    void nonFiniteSamplesDoNotPoisonState_data();
    void nonFiniteSamplesDoNotPoisonState();
    void hugeSamplesDoNotPoisonState_data();
    void hugeSamplesDoNotPoisonState();
};

void DemodulatorTest::blockSizes_data()
{
    QTest::addColumn<double>("sdrRate");
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<int>("iqCount");
    QTest::addColumn<int>("audioCount");

    QTest::newRow("factor 150, 46 dropped") << 2400000.0 << 16000u << 4096 << 27;
    QTest::newRow("factor 50, 46 dropped") << 2400000.0 << 48000u << 4096 << 81;
    QTest::newRow("shorter than factor") << 2400000.0 << 16000u << 100 << 0;
    QTest::newRow("exactly one group") << 2400000.0 << 16000u << 150 << 1;
    QTest::newRow("factor 1") << 48000.0 << 48000u << 4096 << 4096;
    QTest::newRow("audio faster than SDR") << 8000.0 << 48000u << 100 << 100;
    QTest::newRow("zero audio rate") << 2400000.0 << 0u << 4096 << 0;
}

void DemodulatorTest::blockSizes()
{
    QFETCH(double, sdrRate);
    QFETCH(unsigned, audioRate);
    QFETCH(int, iqCount);
    QFETCH(int, audioCount);

    AudioDemodulator demodulator;
    demodulator.setSdrSampleRate(sdrRate);
    demodulator.setAudioSampleRate(audioRate);
    QSignalSpy spy(&demodulator, &AudioDemodulator::audioReady);
    demodulator.processIQSamples(noiseBlock(static_cast<std::size_t>(iqCount)), 98.1e6,
                                 DemodulationMode::WFM);

    QCOMPARE(spy.count(), 1);
    QCOMPARE(audioOf(spy, 0).size(), static_cast<std::size_t>(audioCount));
    QCOMPARE(spy.at(0).at(1).toDouble(), 98.1e6);
    QCOMPARE(spy.at(0).at(2).value<quint32>(), audioRate);
}

void DemodulatorTest::silentCases_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("iqCount");

    QTest::newRow("mode 6") << 6 << 4096;
    QTest::newRow("mode 7") << 7 << 4096;
    QTest::newRow("mode 255") << 255 << 4096;
    QTest::newRow("empty block, WFM") << int(DemodulationMode::WFM) << 0;
    QTest::newRow("empty block, RAW") << int(DemodulationMode::RAW) << 0;
}

void DemodulatorTest::silentCases()
{
    QFETCH(int, mode);
    QFETCH(int, iqCount);

    AudioDemodulator demodulator;
    QSignalSpy spy(&demodulator, &AudioDemodulator::audioReady);
    const IqSamples block = noiseBlock(static_cast<std::size_t>(iqCount));
    demodulator.processIQSamples(block, 1e6, static_cast<DemodulationMode>(mode));
    QCOMPARE(spy.count(), 0);

    // An unknown mode must not disturb the discriminator state either.
    DemodulationPipeline pipeline;
    std::vector<float> audio{1.0f};
    QVERIFY(!pipeline.process(block.data(), block.size(), static_cast<DemodulationMode>(mode),
                              audio));
    QCOMPARE(pipeline.previousSample(), IqSample(0.0f, 0.0f));
}

void DemodulatorTest::valuesBeforeFiltering_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("i");
    QTest::addColumn<float>("q");
    QTest::addColumn<float>("expected");

    QTest::newRow("RAW is I") << int(DemodulationMode::RAW) << 0.5f << -0.25f << 0.5f;
    QTest::newRow("USB is I - Q") << int(DemodulationMode::USB) << 0.5f << 0.25f << 0.25f;
    QTest::newRow("LSB is I + Q") << int(DemodulationMode::LSB) << 0.5f << 0.25f << 0.75f;
    QTest::newRow("USB negative") << int(DemodulationMode::USB) << -0.5f << 0.25f << -0.75f;
}

void DemodulatorTest::valuesBeforeFiltering()
{
    QFETCH(int, mode);
    QFETCH(float, i);
    QFETCH(float, q);
    QFETCH(float, expected);

    // A constant block passes the low-pass unchanged, so every output shows the raw value;
    // a single sample is too short to be filtered at all.
    for (std::size_t count : {std::size_t{1}, std::size_t{64}}) {
        const IqSamples block(count, IqSample(i, q));
        std::vector<float> out(count, -99.0f);
        switch (static_cast<DemodulationMode>(mode)) {
        case DemodulationMode::RAW:
            dsp::demodulateRAW(block.data(), count, out.data());
            break;
        case DemodulationMode::USB:
            dsp::demodulateUSB(block.data(), count, out.data(), 2400000.0);
            break;
        default:
            dsp::demodulateLSB(block.data(), count, out.data(), 2400000.0);
            break;
        }
        for (float value : out)
            QCOMPARE(value, expected);
    }
}

void DemodulatorTest::constantCarrierGivesZero_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("i");
    QTest::addColumn<float>("q");

    QTest::newRow("NFM carrier") << int(DemodulationMode::NFM) << 0.3f << -0.4f;
    QTest::newRow("WFM carrier") << int(DemodulationMode::WFM) << -0.8f << 0.1f;
    QTest::newRow("AM zeros") << int(DemodulationMode::AM) << 0.0f << 0.0f;
}

void DemodulatorTest::constantCarrierGivesZero()
{
    QFETCH(int, mode);
    QFETCH(float, i);
    QFETCH(float, q);

    // Right after construction: the discriminator's first sample sees the zero previous
    // sample and yields 0; a carrier exactly on the tuned frequency yields 0 ever after.
    AudioDemodulator demodulator;
    demodulator.setAudioSampleRate(48000);
    QSignalSpy spy(&demodulator, &AudioDemodulator::audioReady);
    const IqSamples block(4096, IqSample(i, q));
    demodulator.processIQSamples(block, 0.0, static_cast<DemodulationMode>(mode));
    demodulator.processIQSamples(block, 0.0, static_cast<DemodulationMode>(mode));

    QCOMPARE(spy.count(), 2);
    for (int n = 0; n < 2; ++n) {
        const auto audio = audioOf(spy, n);
        QCOMPARE(audio.size(), std::size_t{81});
        for (float value : audio)
            QCOMPARE(value, 0.0f); // silence stays silence: not normalised up
    }
}

void DemodulatorTest::discriminatorStateIsSharedAndCarried()
{
    const float step = 0.1f;
    const IqSamples whole = phasor(0, 200, step);
    IqSample previous{0.0f, 0.0f};
    std::vector<float> out(200);
    dsp::discriminateFM(whole.data(), 100, previous, out.data());
    QCOMPARE(previous, whole[99]);
    dsp::discriminateFM(whole.data() + 100, 100, previous, out.data() + 100);
    QCOMPARE(out[0], 0.0f);
    // No phase jump at the block boundary: every later output is the rotation per sample.
    for (std::size_t n = 1; n < out.size(); ++n)
        QVERIFY2(std::fabs(out[n] - step) < 1e-4f, qPrintable(QString::number(n)));

    // NFM and WFM share the previous sample; the other modes leave it alone.
    DemodulationPipeline pipeline;
    std::vector<float> audio;
    QVERIFY(pipeline.process(whole.data(), 100, DemodulationMode::NFM, audio));
    QCOMPARE(pipeline.previousSample(), whole[99]);
    const IqSamples other = noiseBlock(300, 7);
    for (auto mode : {DemodulationMode::AM, DemodulationMode::USB, DemodulationMode::LSB,
                      DemodulationMode::RAW}) {
        QVERIFY(pipeline.process(other.data(), other.size(), mode, audio));
        QCOMPARE(pipeline.previousSample(), whole[99]);
    }
    QVERIFY(pipeline.process(whole.data() + 100, 100, DemodulationMode::WFM, audio));
    QCOMPARE(pipeline.previousSample(), whole[199]);
}

void DemodulatorTest::dcBlockerCarriesStateAcrossBlocks()
{
    std::vector<float> samples{0.25f, 0.5f, -0.125f, 0.75f, 0.3f, 0.3f, 0.3f};
    float previousInput = 0.0f;
    float previousOutput = 0.0f;
    std::vector<float> whole = samples;
    dsp::removeDCOffset(whole.data(), whole.size(), 0.995f, previousInput, previousOutput);
    QCOMPARE(whole[0], samples[0]); // the first output after construction equals the input
    QCOMPARE(previousInput, samples.back());
    QCOMPARE(previousOutput, whole.back());

    // Split anywhere, the same outputs come out: the blocker does not restart per block.
    std::vector<float> split = samples;
    previousInput = previousOutput = 0.0f;
    dsp::removeDCOffset(split.data(), 3, 0.995f, previousInput, previousOutput);
    dsp::removeDCOffset(split.data() + 3, split.size() - 3, 0.995f, previousInput,
                        previousOutput);
    QCOMPARE(split, whole);

    // The pipeline keeps that state across blocks and modes.
    DemodulationPipeline pipeline;
    pipeline.setAudioSampleRate(2400000);
    const IqSamples raw{{0.5f, -0.25f}, {0.25f, 0.0f}};
    std::vector<float> audio;
    QVERIFY(pipeline.process(raw.data(), raw.size(), DemodulationMode::RAW, audio));
    QCOMPARE(pipeline.dcPreviousInput(), 0.25f);
    QCOMPARE(pipeline.dcPreviousOutput(), 0.25f - 0.5f + 0.995f * 0.5f);
    // Normalisation scales the block so that its peak (the first sample, 0.5) becomes 0.9.
    QCOMPARE(audio.size(), std::size_t{2});
    QCOMPARE(audio[0], 0.9f);
}

void DemodulatorTest::amEnvelopeSurvivesLargeSamples()
{
    // The magnitude is taken as a hypotenuse: I² + Q² would overflow single precision here.
    const IqSamples block{{2e38f, 2e38f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
    std::vector<float> out(block.size());
    dsp::demodulateAM(block.data(), block.size(), out.data(), 2400000.0);
    for (float value : out)
        QVERIFY(std::isfinite(value));
    // Magnitude minus block mean: the first sample is above the mean.
    QVERIFY(out[0] > 1e38f);
}

void DemodulatorTest::lowPass_data()
{
    QTest::addColumn<double>("cutoff");
    QTest::addColumn<float>("alpha");

    QTest::newRow("AM 5 kHz") << 5000.0 << 0.0129f;
    QTest::newRow("NFM 3 kHz") << 3000.0 << 0.00779f;
    QTest::newRow("WFM 15 kHz") << 15000.0 << 0.0378f;
}

void DemodulatorTest::lowPass()
{
    QFETCH(double, cutoff);
    QFETCH(float, alpha);

    const float exact = dsp::lowPassAlpha(cutoff, 2400000.0);
    QVERIFY2(std::fabs(exact - alpha) < 0.0001f, qPrintable(QString::number(exact)));

    // A step: y[0] = x[0], then each sample moves alpha of the way to the input.
    std::vector<float> step{0.0f, 1.0f, 1.0f};
    dsp::applyLowPassFilter(step.data(), step.size(), cutoff, 2400000.0);
    QCOMPARE(step[0], 0.0f);
    QCOMPARE(step[1], exact);
    QCOMPARE(step[2], exact + exact * (1.0f - exact));

    // A one-sample block stays as it is.
    float single = 0.7f;
    dsp::applyLowPassFilter(&single, 1, cutoff, 2400000.0);
    QCOMPARE(single, 0.7f);
}

void DemodulatorTest::decimationAveragesGroups_data()
{
    QTest::addColumn<int>("factor");
    QTest::addColumn<std::vector<float>>("expected");

    QTest::newRow("factor 3, one dropped") << 3 << std::vector<float>{1.0f, 4.0f, 7.0f};
    QTest::newRow("factor 5") << 5 << std::vector<float>{2.0f, 7.0f};
    QTest::newRow("factor 10") << 10 << std::vector<float>{4.5f};
    QTest::newRow("factor 11") << 11 << std::vector<float>{};
    QTest::newRow("factor 1") << 1
                              << std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("factor 0") << 0
                              << std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
}

void DemodulatorTest::decimationAveragesGroups()
{
    QFETCH(int, factor);
    QFETCH(std::vector<float>, expected);

    std::vector<float> ramp(10);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    QCOMPARE(dsp::decimatedLength(ramp.size(), factor), expected.size());
    std::vector<float> out(ramp.size(), -1.0f);
    QCOMPARE(dsp::decimateToAudioRate(ramp.data(), ramp.size(), factor, out.data()),
             expected.size());
    out.resize(expected.size());
    QCOMPARE(out, expected);

    // In place works as well.
    QCOMPARE(dsp::decimateToAudioRate(ramp.data(), ramp.size(), factor, ramp.data()),
             expected.size());
    ramp.resize(expected.size());
    QCOMPARE(ramp, expected);
}

void DemodulatorTest::normalization_data()
{
    QTest::addColumn<std::vector<float>>("input");
    QTest::addColumn<std::vector<float>>("expected");

    QTest::newRow("positive peak") << std::vector<float>{0.1f, 0.2f, -0.1f}
                                   << std::vector<float>{0.45f, 0.9f, -0.45f};
    QTest::newRow("negative peak") << std::vector<float>{0.0f, -3.0f, 1.5f}
                                   << std::vector<float>{0.0f, -0.9f, 0.45f};
    QTest::newRow("weak noise raised") << std::vector<float>{2e-6f, -1e-6f}
                                       << std::vector<float>{0.9f, -0.45f};
    QTest::newRow("below threshold") << std::vector<float>{1e-6f, -5e-7f}
                                     << std::vector<float>{1e-6f, -5e-7f};
    QTest::newRow("empty") << std::vector<float>{} << std::vector<float>{};
}

void DemodulatorTest::normalization()
{
    QFETCH(std::vector<float>, input);
    QFETCH(std::vector<float>, expected);

    dsp::normalizeAudio(input.data(), input.size());
    QCOMPARE(input.size(), expected.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        QVERIFY2(std::fabs(input[i] - expected[i]) <= 1e-6f * std::fabs(expected[i]) + 1e-12f,
                 qPrintable(QStringLiteral("%1: %2").arg(i).arg(input[i])));
}

void DemodulatorTest::discriminatorMatchesAtan2_data()
{
    QTest::addColumn<QList<int>>("blockSizes");

    QTest::newRow("one block of 1000") << QList<int>{1000};
    QTest::newRow("single samples") << QList<int>{1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("around the chunk size") << QList<int>{255, 256, 257, 3};
    QTest::newRow("4096 and a tail") << QList<int>{4096, 5};
}

void DemodulatorTest::discriminatorMatchesAtan2()
{
    QFETCH(QList<int>, blockSizes);

    // However the stream is cut into blocks, each output is the phase step from the sample
    // before, as atan2 gives it (to within an ulp or so).
    const std::size_t total = std::size_t(std::accumulate(blockSizes.begin(), blockSizes.end(), 0));
    const IqSamples stream = noiseBlock(total, 5);
    std::vector<float> out(total);
    IqSample previous{0.3f, 0.4f};
    std::size_t start = 0;
    for (int size : blockSizes) {
        dsp::discriminateFM(stream.data() + start, std::size_t(size), previous, out.data() + start);
        start += std::size_t(size);
        QCOMPARE(previous, stream[start - 1]);
    }
    IqSample last{0.3f, 0.4f};
    for (std::size_t i = 0; i < total; ++i) {
        const IqSample x = stream[i];
        const float expected = std::atan2(last.real() * x.imag() - last.imag() * x.real(),
                                          last.real() * x.real() + last.imag() * x.imag());
        QVERIFY2(std::fabs(out[i] - expected) <= 4e-7f,
                 qPrintable(QStringLiteral("%1: %2 vs %3").arg(i).arg(out[i]).arg(expected)));
        last = x;
    }
}

void DemodulatorTest::toneIsRecovered_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<unsigned>("audioRate");

    QTest::newRow("AM") << int(DemodulationMode::AM) << 16000u;
    QTest::newRow("NFM") << int(DemodulationMode::NFM) << 16000u;
    QTest::newRow("WFM") << int(DemodulationMode::WFM) << 48000u;
    QTest::newRow("USB") << int(DemodulationMode::USB) << 16000u;
    QTest::newRow("LSB") << int(DemodulationMode::LSB) << 16000u;
    QTest::newRow("RAW") << int(DemodulationMode::RAW) << 48000u;
}

void DemodulatorTest::toneIsRecovered()
{
    QFETCH(int, mode);
    QFETCH(unsigned, audioRate);

    // 50 blocks (85 ms) of a 1 kHz tone carried the way each mode expects it: as amplitude,
    // as frequency deviation, or as a carrier 1 kHz off the tuned frequency.
    const double sdrRate = 2400000.0;
    const double toneHz = 1000.0;
    const auto demodulationMode = static_cast<DemodulationMode>(mode);
    AudioDemodulator demodulator;
    demodulator.setSdrSampleRate(sdrRate);
    demodulator.setAudioSampleRate(audioRate);
    QSignalSpy spy(&demodulator, &AudioDemodulator::audioReady);

    double phase = 0.0;
    std::size_t n = 0;
    for (int b = 0; b < 50; ++b) {
        IqSamples block(4096);
        for (auto &sample : block) {
            const double t = double(n++) / sdrRate;
            const double tone = std::sin(2.0 * M_PI * toneHz * t);
            switch (demodulationMode) {
            case DemodulationMode::AM:
                sample = std::polar(float(0.5 + 0.3 * tone), 0.3f);
                break;
            case DemodulationMode::NFM:
            case DemodulationMode::WFM:
                phase += 2.0 * M_PI * (demodulationMode == DemodulationMode::NFM ? 2500.0 : 75000.0)
                    * tone / sdrRate;
                sample = std::polar(0.5f, float(phase));
                break;
            default:
                sample = std::polar(0.5f, float(2.0 * M_PI * toneHz * t));
                break;
            }
        }
        demodulator.processIQSamples(block, 0.0, demodulationMode);
    }

    QCOMPARE(spy.count(), 50);
    std::vector<float> audio;
    for (int b = 10; b < 50; ++b) { // after the DC blocker has settled
        const auto part = audioOf(spy, b);
        audio.insert(audio.end(), part.begin(), part.end());
    }
    const double heard = test::measureTone(audio, audioRate, 0.0f).frequencyHz;
    QVERIFY2(std::fabs(heard - toneHz) < 20.0, qPrintable(QString::number(heard)));
}

namespace {

bool allFinite(const std::vector<float> &audio)
{
    return std::all_of(audio.begin(), audio.end(), [](float v) { return std::isfinite(v); });
}

void addModeRows(const char *what, std::initializer_list<std::pair<float, float>> values)
{
    const std::pair<DemodulationMode, const char *> modes[] = {
        {DemodulationMode::AM, "AM"},   {DemodulationMode::NFM, "NFM"},
        {DemodulationMode::WFM, "WFM"}, {DemodulationMode::USB, "USB"},
        {DemodulationMode::LSB, "LSB"}, {DemodulationMode::RAW, "RAW"}};
    for (const auto &[mode, name] : modes) {
        int variant = 0;
        for (const auto &[re, im] : values) {
            // -1: every sample; otherwise the first, one in the middle and the last sample
            // (which the discriminator keeps for the next block).
            for (int index : {0, 2000, 4095, -1})
                QTest::addRow("%s, %s %d at %d", name, what, variant, index)
                    << int(mode) << index << re << im;
            ++variant;
        }
    }
}

} // namespace

void DemodulatorTest::nonFiniteSamplesDoNotPoisonState_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("index");
    QTest::addColumn<float>("re");
    QTest::addColumn<float>("im");

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    addModeRows("non-finite", {{nan, 0.1f}, {0.1f, inf}, {-inf, nan}});
}

// A corrupt block is demodulated as if its non-finite values were 0, and the blocks after it
// sound exactly as they would after that cleaned block.
void DemodulatorTest::nonFiniteSamplesDoNotPoisonState()
{
    QFETCH(int, mode);
    QFETCH(int, index);
    QFETCH(float, re);
    QFETCH(float, im);

    const auto demodulationMode = static_cast<DemodulationMode>(mode);
    IqSamples corrupt = noiseBlock(4096, 7);
    IqSamples cleaned = corrupt;
    const auto clean = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    for (std::size_t i = 0; i < corrupt.size(); ++i) {
        if (index < 0 || i == std::size_t(index)) {
            corrupt[i] = {re, im};
            cleaned[i] = {clean(re), clean(im)};
        }
    }

    DemodulationPipeline dirtyRun;
    DemodulationPipeline cleanRun;
    for (DemodulationPipeline *pipeline : {&dirtyRun, &cleanRun})
        pipeline->setAudioSampleRate(48000);
    std::vector<float> dirtyAudio;
    std::vector<float> cleanAudio;
    QVERIFY(dirtyRun.process(corrupt.data(), corrupt.size(), demodulationMode, dirtyAudio));
    QVERIFY(cleanRun.process(cleaned.data(), cleaned.size(), demodulationMode, cleanAudio));
    QVERIFY(allFinite(dirtyAudio));
    QCOMPARE(dirtyAudio, cleanAudio);

    for (unsigned seed = 10; seed < 13; ++seed) {
        const IqSamples block = noiseBlock(4096, seed);
        QVERIFY(dirtyRun.process(block.data(), block.size(), demodulationMode, dirtyAudio));
        QVERIFY(cleanRun.process(block.data(), block.size(), demodulationMode, cleanAudio));
        QVERIFY(allFinite(dirtyAudio));
        QCOMPARE(dirtyAudio, cleanAudio);
    }
    QCOMPARE(dirtyRun.dcPreviousOutput(), cleanRun.dcPreviousOutput());
    QCOMPARE(dirtyRun.previousSample(), cleanRun.previousSample());
}

void DemodulatorTest::hugeSamplesDoNotPoisonState_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("index");
    QTest::addColumn<float>("re");
    QTest::addColumn<float>("im");

    const float huge = std::numeric_limits<float>::max();
    addModeRows("huge", {{huge, -huge}, {huge, huge}});
}

// Finite values near the float limit overflow inside the stages; the audio after them must
// still be finite and audible.
void DemodulatorTest::hugeSamplesDoNotPoisonState()
{
    QFETCH(int, mode);
    QFETCH(int, index);
    QFETCH(float, re);
    QFETCH(float, im);

    const auto demodulationMode = static_cast<DemodulationMode>(mode);
    IqSamples block = noiseBlock(4096, 7);
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (index < 0 || i == std::size_t(index))
            block[i] = {re, im};
    }
    DemodulationPipeline pipeline;
    pipeline.setAudioSampleRate(48000);
    std::vector<float> audio;
    QVERIFY(pipeline.process(block.data(), block.size(), demodulationMode, audio));
    QVERIFY(allFinite(audio));
    for (unsigned seed = 10; seed < 13; ++seed) {
        const IqSamples next = noiseBlock(4096, seed);
        QVERIFY(pipeline.process(next.data(), next.size(), demodulationMode, audio));
        QVERIFY(allFinite(audio));
    }
    // Noise is normalised to a peak of 0.9: the last block is not silent.
    const float peak = std::fabs(*std::max_element(
        audio.begin(), audio.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
    QCOMPARE(peak, 0.9f);
    QVERIFY(std::isfinite(pipeline.dcPreviousOutput()));
}

QTEST_GUILESS_MAIN(DemodulatorTest)
#include "tst_demodulator.moc"
