#include "audio/AudioAgc.h"
#include "audio/AudioDemodulator.h"
#include "audio/ChannelPlan.h"
#include "audio/DecimatorCascade.h"
#include "audio/Deemphasis.h"
#include "audio/DemodulationPipeline.h"
#include "audio/DemodulatorStages.h"
#include "audio/FirDecimator.h"
#include "audio/FirDesign.h"
#include "audio/RationalResampler.h"
#include "audio/RetuneGate.h"
#include "audio/SoftMute.h"
#include "sdr/SweepProfile.h"
#include "tests/audio/SineFit.h"
#include "tests/audio/SyntheticAir.h"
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

// Complex Gaussian noise with 0.3 standard deviation per component. Equal seeds give identical
// blocks, which lets two pipelines be fed the very same noise.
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

// The audio vector is argument 0 of the index-th audioReady emission; arguments 1 and 2 are the
// frequency and the audio rate, as blockSizes reads them.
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
    void blocksCarryTheirRemainder_data();
    void blocksCarryTheirRemainder();
    void blockSplitGivesTheSameAudio_data();
    void blockSplitGivesTheSameAudio();
    void silentCases_data();
    void silentCases();
    void valuesBeforeFiltering_data();
    void valuesBeforeFiltering();
    void constantCarrierGivesZero_data();
    void constantCarrierGivesZero();
    void discriminatorStateIsSharedAndCarried();
    void dcBlockerCarriesStateAcrossBlocks();
    void dcIsRemovedAtTheAudioRate_data();
    void dcIsRemovedAtTheAudioRate();
    void amEnvelopeSurvivesLargeSamples();
    void lowPassDesign_data();
    void lowPassDesign();
    void decimatorKeepsHistoryAndPhase_data();
    void decimatorKeepsHistoryAndPhase();
    void cascadeSplitsLargeFactors_data();
    void cascadeSplitsLargeFactors();
    void resamplerKeepsExactTime_data();
    void resamplerKeepsExactTime();
    void agcNeverExceedsItsTarget_data();
    void agcNeverExceedsItsTarget();
    void agcDoesNotPump_data();
    void agcDoesNotPump();
    void deemphasisFollowsItsTimeConstant_data();
    void deemphasisFollowsItsTimeConstant();
    void retuneGateMutesThenFades();
    void softMuteTellsCarrierFromNoise_data();
    void softMuteTellsCarrierFromNoise();
    void channelPlanFindsTheStepsBand_data();
    void channelPlanFindsTheStepsBand();
    void discriminatorMatchesAtan2_data();
    void discriminatorMatchesAtan2();
    void toneIsRecovered_data();
    void toneIsRecovered();
    void nonFiniteSamplesDoNotPoisonState_data();
    void nonFiniteSamplesDoNotPoisonState();
    void hugeSamplesDoNotPoisonState_data();
    void hugeSamplesDoNotPoisonState();
};

// With a whole-number factor sdrRate / audioRate, the audio count is the IQ count over the factor,
// e.g. 2400000 / 16000 = 150 and 4096 = 27·150 + 46. Rows with −1 expect no emission and a
// non-empty rateProblem.
void DemodulatorTest::blockSizes_data()
{
    QTest::addColumn<double>("sdrRate");
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<int>("iqCount");
    QTest::addColumn<int>("audioCount"); // -1: no audio is announced

    QTest::newRow("factor 150, 46 carried") << 2400000.0 << 16000u << 4096 << 27;
    QTest::newRow("factor 50, 46 carried") << 2400000.0 << 48000u << 4096 << 81;
    QTest::newRow("shorter than factor") << 2400000.0 << 16000u << 100 << 0;
    QTest::newRow("exactly one group") << 2400000.0 << 16000u << 150 << 1;
    QTest::newRow("factor 1") << 48000.0 << 48000u << 4096 << 4096;
    // Factor 54 gives 75 samples at 44 444 Hz, resampled to 44 100 Hz.
    QTest::newRow("uneven, 44.1 kHz") << 2400000.0 << 44100u << 4096 << 75;
    // 250 kS/s / 48 kHz: factor 5, then 24 / 25 of 819 samples.
    QTest::newRow("uneven, 250 kS/s") << 250000.0 << 48000u << 4096 << 787;
    // Audio cannot be made faster than the IQ, nor at no rate at all.
    QTest::newRow("audio faster than SDR") << 8000.0 << 48000u << 100 << -1;
    QTest::newRow("32 kS/s to 48 kHz") << 32000.0 << 48000u << 4096 << -1;
    QTest::newRow("zero audio rate") << 2400000.0 << 0u << 4096 << -1;
    QTest::newRow("no SDR rate") << 0.0 << 16000u << 4096 << -1;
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

    // Rates the demodulator rejects produce no audio at all, only the message in rateProblem.
    if (audioCount < 0) {
        QCOMPARE(spy.count(), 0);
        QVERIFY(!demodulator.rateProblem().isEmpty());
        return;
    }
    QVERIFY(demodulator.rateProblem().isEmpty());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(audioOf(spy, 0).size(), static_cast<std::size_t>(audioCount));
    // The frequency passes through unchanged, and the rate arrives as a quint32.
    QCOMPARE(spy.at(0).at(1).toDouble(), 98.1e6);
    QCOMPARE(spy.at(0).at(2).value<quint32>(), audioRate);
}

void DemodulatorTest::blocksCarryTheirRemainder_data()
{
    // Each block adds the leftover of the one before it. With factor 150: 4096 gives 27 remainder
    // 46, then 4142 gives 27 remainder 92, then 4188 gives 27 remainder 138, then 4234 gives 28.
    // With short blocks: 100 gives 0, then 200 gives 1 remainder 50, then 150 gives 1, then 1
    // gives 0.
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<QList<int>>("blockSizes");
    QTest::addColumn<QList<int>>("audioCounts");

    // The remainder of each block counts towards the next audio sample: nothing is dropped.
    QTest::newRow("factor 150") << 16000u << QList<int>{4096, 4096, 4096, 4096} << QList<int>{27, 27, 27, 28};
    QTest::newRow("factor 50") << 48000u << QList<int>{4096, 4096, 4096} << QList<int>{81, 82, 82};
    QTest::newRow("short blocks") << 16000u << QList<int>{100, 100, 100, 1} << QList<int>{0, 1, 1, 0};
    QTest::newRow("single samples") << 48000u << QList<int>{49, 1, 1, 49} << QList<int>{0, 1, 0, 1};
}

void DemodulatorTest::blocksCarryTheirRemainder()
{
    QFETCH(unsigned, audioRate);
    QFETCH(QList<int>, blockSizes);
    QFETCH(QList<int>, audioCounts);

    for (auto mode : {DemodulationMode::WFM, DemodulationMode::AM}) {
        AudioDemodulator demodulator;
        demodulator.setAudioSampleRate(audioRate);
        // With a channel filter the demodulator runs at a lower rate: the count is the same.
        demodulator.setFilterBandwidth(mode == DemodulationMode::AM ? 10e3 : 200e3);
        QSignalSpy spy(&demodulator, &AudioDemodulator::audioReady);
        for (int size : blockSizes)
            demodulator.processIQSamples(noiseBlock(std::size_t(size)), 98.1e6, mode);
        // Each call emits once even when it yields no audio, so the emission count always equals
        // the block count.
        QCOMPARE(spy.count(), blockSizes.size());
        for (int b = 0; b < blockSizes.size(); ++b)
            QCOMPARE(int(audioOf(spy, b).size()), audioCounts[b]);
    }
}

namespace {

// The audio of a stream cut into the given block sizes (repeated until `total` samples).
std::vector<float> audioOfStream(const IqSamples &stream, DemodulationMode mode, unsigned audioRate,
                                 double bandwidthHz, const std::vector<std::size_t> &sizes)
{
    // One pipeline serves the whole stream, so its state carries over from block to block just as
    // in the receiver.
    DemodulationPipeline pipeline;
    pipeline.setAudioSampleRate(audioRate);
    pipeline.setChannelBandwidth(bandwidthHz);
    std::vector<float> audio;
    std::vector<float> block;
    std::size_t start = 0;
    for (std::size_t b = 0; start < stream.size(); ++b) {
        // The sizes repeat cyclically, and the last block is clipped to what remains of the
        // stream.
        const std::size_t n = std::min(sizes[b % sizes.size()], stream.size() - start);
        // The same output vector is reused for each block, and its contents are appended straight
        // away.
        pipeline.process(stream.data() + start, n, 98.1e6, mode, block);
        audio.insert(audio.end(), block.begin(), block.end());
        start += n;
    }
    return audio;
}

} // namespace

void DemodulatorTest::blockSplitGivesTheSameAudio_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<unsigned>("audioRate");
    QTest::addColumn<double>("bandwidth");

    QTest::newRow("WFM, 200 kHz channel, 48 kHz") << int(DemodulationMode::WFM) << 48000u << 200e3;
    QTest::newRow("WFM, no channel filter, 16 kHz") << int(DemodulationMode::WFM) << 16000u << 0.0;
    QTest::newRow("NFM, 12.5 kHz channel, 16 kHz") << int(DemodulationMode::NFM) << 16000u << 12.5e3;
    QTest::newRow("AM, 10 kHz channel, 16 kHz") << int(DemodulationMode::AM) << 16000u << 10e3;
    QTest::newRow("USB, no channel filter, 48 kHz") << int(DemodulationMode::USB) << 48000u << 0.0;
    // Resampled after a whole-number decimation to 44 444 Hz or 22 222 Hz.
    QTest::newRow("WFM, 200 kHz channel, 44.1 kHz") << int(DemodulationMode::WFM) << 44100u << 200e3;
    QTest::newRow("AM, 10 kHz channel, 22.05 kHz") << int(DemodulationMode::AM) << 22050u << 10e3;
    QTest::newRow("LSB, no channel filter, 44.1 kHz") << int(DemodulationMode::LSB) << 44100u << 0.0;
}

void DemodulatorTest::blockSplitGivesTheSameAudio()
{
    QFETCH(int, mode);
    QFETCH(unsigned, audioRate);
    QFETCH(double, bandwidth);

    // A fifth of a second of a station in noise, through the whole chain (AGC included), as
    // the receiver's 4096-sample blocks and as blocks of random sizes.
    const auto demodulationMode = static_cast<DemodulationMode>(mode);
    test::SyntheticStation station;
    station.offsetHz = 1500.0;
    station.deviationHz = demodulationMode == DemodulationMode::WFM ? 75e3 : 2.5e3;
    if (demodulationMode == DemodulationMode::AM || demodulationMode == DemodulationMode::USB)
        station.deviationHz = 0.0;
    test::SyntheticAir air(2400000.0, {station}, -50.0, 11);
    // 480000 samples at 2.4 MS/s are the fifth of a second.
    const IqSamples stream = air.next(480000);

    const std::vector<float> whole = audioOfStream(stream, demodulationMode, audioRate, bandwidth, {4096});
    std::mt19937 rng(5);
    // 400 sizes averaging about 4500 cover far more than 480000 samples, so the cycle never
    // repeats here.
    std::uniform_int_distribution<std::size_t> size(1, 9000);
    std::vector<std::size_t> sizes(400);
    for (auto &s : sizes)
        s = size(rng);
    const std::vector<float> split = audioOfStream(stream, demodulationMode, audioRate, bandwidth, sizes);

    // The count is exact, by integer division, e.g. 480000 · 48000 / 2400000 = 9600 and 480000 ·
    // 44100 / 2400000 = 8820.
    QCOMPARE(whole.size(), stream.size() * audioRate / 2400000);
    QCOMPARE(split.size(), whole.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < whole.size(); ++i)
        worst = std::max(worst, std::fabs(whole[i] - split[i]));
    // Up to 1e-6: the split must not change the audio beyond float rounding.
    QVERIFY2(worst <= 1e-6f, qPrintable(QString::number(double(worst))));
    // And it is audio, not silence.
    QVERIFY(test::fitSineAt(whole, audioRate, 1000.0).totalPower > 1e-3);
}

// The integer modes are cast straight to DemodulationMode, and the test treats them as unknown.
// The empty-block rows check that zero samples announce nothing, even for valid modes.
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
    // process reports the failure through its return value; the discriminator's previous sample
    // must still be the zero it starts with.
    std::vector<float> audio{1.0f};
    QVERIFY(!pipeline.process(block.data(), block.size(), 1e6, static_cast<DemodulationMode>(mode),
                              audio));
    QCOMPARE(pipeline.previousSample(), IqSample(0.0f, 0.0f));
}

void DemodulatorTest::valuesBeforeFiltering_data()
{
    QTest::addColumn<float>("i");
    QTest::addColumn<float>("q");

    QTest::newRow("RAW is I") << 0.5f << -0.25f;
    QTest::newRow("RAW negative") << -0.75f << 0.25f;
}

void DemodulatorTest::valuesBeforeFiltering()
{
    QFETCH(float, i);
    QFETCH(float, q);

    for (std::size_t count : {std::size_t{1}, std::size_t{64}}) {
        const IqSamples block(count, IqSample(i, q));
        std::vector<float> out(count, -99.0f);
        dsp::demodulateRAW(block.data(), count, out.data());
        for (float value : out)
            QCOMPARE(value, i);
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
    // Without setSdrSampleRate the counts 81 and 82 match the factor-50 case (2.4 MS/s to 48 kHz)
    // in blockSizes.
    demodulator.setAudioSampleRate(48000);
    QSignalSpy spy(&demodulator, &AudioDemodulator::audioReady);
    const IqSamples block(4096, IqSample(i, q));
    // A frequency of 0.0 is passed; the audio depends only on the samples. For AM, an all-zero
    // block has a zero envelope.
    demodulator.processIQSamples(block, 0.0, static_cast<DemodulationMode>(mode));
    demodulator.processIQSamples(block, 0.0, static_cast<DemodulationMode>(mode));

    QCOMPARE(spy.count(), 2);
    for (int n = 0; n < 2; ++n) {
        const auto audio = audioOf(spy, n);
        // 46 samples carry over into the second block.
        QCOMPARE(audio.size(), std::size_t(n == 0 ? 81 : 82));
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
    // previous is updated in place to the last sample of the block, and it seeds the next call's
    // first output.
    dsp::discriminateFM(whole.data(), 100, previous, out.data());
    QCOMPARE(previous, whole[99]);
    dsp::discriminateFM(whole.data() + 100, 100, previous, out.data() + 100);
    // The very first output is 0 because the previous sample starts at zero.
    QCOMPARE(out[0], 0.0f);
    // No phase jump at the block boundary: every later output is the rotation per sample.
    for (std::size_t n = 1; n < out.size(); ++n)
        QVERIFY2(std::fabs(out[n] - step) < 1e-4f, qPrintable(QString::number(n)));

    // NFM and WFM share the previous sample; the other modes leave it alone.
    DemodulationPipeline pipeline;
    std::vector<float> audio;
    // The NFM run stores sample 99 as the previous sample. AM, USB, LSB and RAW must keep it, so
    // WFM can then continue from sample 100 with no jump.
    QVERIFY(pipeline.process(whole.data(), 100, 1e6, DemodulationMode::NFM, audio));
    QCOMPARE(pipeline.previousSample(), whole[99]);
    const IqSamples other = noiseBlock(300, 7);
    for (auto mode : {DemodulationMode::AM, DemodulationMode::USB, DemodulationMode::LSB,
                      DemodulationMode::RAW}) {
        QVERIFY(pipeline.process(other.data(), other.size(), 1e6, mode, audio));
        QCOMPARE(pipeline.previousSample(), whole[99]);
    }
    QVERIFY(pipeline.process(whole.data() + 100, 100, 1e6, DemodulationMode::WFM, audio));
    QCOMPARE(pipeline.previousSample(), whole[199]);
}

void DemodulatorTest::dcBlockerCarriesStateAcrossBlocks()
{
    std::vector<float> samples{0.25f, 0.5f, -0.125f, 0.75f, 0.3f, 0.3f, 0.3f};
    float previousInput = 0.0f;
    float previousOutput = 0.0f;
    std::vector<float> whole = samples;
    // Both state variables are passed by reference, so a caller can resume at any split point with
    // the state the last call left.
    dsp::removeDCOffset(whole.data(), whole.size(), 0.995f, previousInput, previousOutput);
    // With both states at zero, the first output equals the input, as asserted.
    QCOMPARE(whole[0], samples[0]); // the first output after construction equals the input
    QCOMPARE(previousInput, samples.back());
    QCOMPARE(previousOutput, whole.back());

    // Split anywhere, the same outputs come out: the blocker does not restart per block.
    std::vector<float> split = samples;
    previousInput = previousOutput = 0.0f;
    // The split after 3 samples must reproduce the one-call outputs exactly, not just
    // approximately.
    dsp::removeDCOffset(split.data(), 3, 0.995f, previousInput, previousOutput);
    dsp::removeDCOffset(split.data() + 3, split.size() - 3, 0.995f, previousInput,
                        previousOutput);
    QCOMPARE(split, whole);

}

void DemodulatorTest::dcIsRemovedAtTheAudioRate_data()
{
    QTest::addColumn<unsigned>("audioRate");

    QTest::newRow("16 kHz") << 16000u;
    QTest::newRow("48 kHz") << 48000u;
}

void DemodulatorTest::dcIsRemovedAtTheAudioRate()
{
    QFETCH(unsigned, audioRate);

    // The blocker's corner sits near 30 Hz at the audio rate, so a voice keeps its low half.
    const float alpha = dsp::dcBlockerAlpha(DemodulationPipeline::kDcCornerHz, audioRate);
    const double corner = -std::log(double(alpha)) * audioRate / (2.0 * M_PI);
    QVERIFY2(corner >= 20.0 && corner <= 40.0, qPrintable(QString::number(corner)));

    // A DC offset of 0.5 with a 200 Hz tone of 0.1 on top, as RAW in-phase samples, AGC off:
    // the offset goes, the tone stays within half a decibel.
    DemodulationPipeline pipeline;
    pipeline.setAudioSampleRate(audioRate);
    pipeline.setAgcEnabled(false);
    std::vector<float> audio;
    std::vector<float> block;
    std::size_t n = 0;
    // 600 blocks of 4096 are about 1.02 s at 2.4 MS/s, the rate the sine below assumes.
    for (int b = 0; b < 600; ++b) {
        IqSamples iq(4096);
        for (auto &s : iq)
            s = {float(0.5 + 0.1 * std::sin(2.0 * M_PI * 200.0 * double(n++) / 2400000.0)), 0.0f};
        QVERIFY(pipeline.process(iq.data(), iq.size(), 1e6, DemodulationMode::RAW, block));
        audio.insert(audio.end(), block.begin(), block.end());
    }
    // Only the second half is judged, so the blocker's settling from the 0.5 step does not count.
    const std::vector<float> settled(audio.begin() + std::ptrdiff_t(audio.size() / 2), audio.end());
    double mean = 0.0;
    for (float v : settled)
        mean += v;
    mean /= double(settled.size());
    QVERIFY2(std::fabs(mean) < 1e-3, qPrintable(QString::number(mean)));
    // The gain is relative to the 0.1 input amplitude, so 0 dB means the tone passed unchanged.
    const double gainDb = 20.0 * std::log10(test::fitSineAt(settled, audioRate, 200.0).amplitude / 0.1);
    QVERIFY2(std::fabs(gainDb) < 0.5, qPrintable(QString::number(gainDb)));
}

void DemodulatorTest::amEnvelopeSurvivesLargeSamples()
{
    // The magnitude is taken as a hypotenuse: I² + Q² would overflow single precision here.
    const IqSamples block{{2e38f, 2e38f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
    std::vector<float> out(block.size());
    dsp::demodulateAM(block.data(), block.size(), out.data());
    for (float value : out)
        QVERIFY(std::isfinite(value));
    QVERIFY(out[0] > 2.8e38f);
    // The following zero samples must give exactly 0, so the huge sample leaves nothing behind.
    QCOMPARE(out[1], 0.0f);
}

namespace {

// |H(f)| of real taps, in dB.
double responseDb(const std::vector<float> &taps, double frequency, double sampleRate)
{
    // Evaluates the frequency response Σ h[n]·e^(−j2πfn/fs) directly; 10·log10 of |H|² is the gain
    // in dB.
    double re = 0.0, im = 0.0;
    for (std::size_t n = 0; n < taps.size(); ++n) {
        re += taps[n] * std::cos(2.0 * M_PI * frequency / sampleRate * double(n));
        im -= taps[n] * std::sin(2.0 * M_PI * frequency / sampleRate * double(n));
    }
    return 10.0 * std::log10(re * re + im * im);
}

} // namespace

void DemodulatorTest::lowPassDesign_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("pass");
    QTest::addColumn<double>("stop");

    QTest::newRow("WFM channel, second stage") << 480e3 << 90e3 << 110e3;
    QTest::newRow("WFM audio at 240 kS/s") << 240e3 << 15e3 << 19e3;
    QTest::newRow("NFM audio at 16 kHz") << 16e3 << 3e3 << 4e3;
    QTest::newRow("wide first stage") << 2.4e6 << 90e3 << 370e3;
}

void DemodulatorTest::lowPassDesign()
{
    QFETCH(double, rate);
    QFETCH(double, pass);
    QFETCH(double, stop);

    // The spec asks for 80 dB of stopband attenuation, and designLowPass scales the taps for a
    // gain of 2.
    const dsp::LowPassSpec spec{rate, pass, stop, 80.0};
    const std::vector<float> taps = dsp::designLowPass(spec, 2.0);
    QCOMPARE(taps.size(), dsp::lowPassLength(spec));
    // An odd, mirror-symmetric length gives linear phase, and the length must match what
    // lowPassLength predicts for the same spec.
    QVERIFY(taps.size() % 2 == 1);
    for (std::size_t n = 0; n < taps.size() / 2; ++n)
        QCOMPARE(taps[n], taps[taps.size() - 1 - n]); // linear phase
    // Gain 2 (6.02 dB) flat to the passband edge, at least 80 dB down from the stopband edge.
    for (double f = 0.0; f <= pass; f += pass / 50.0) {
        const double db = responseDb(taps, f, rate);
        QVERIFY2(std::fabs(db - 6.0206) < 0.01, qPrintable(QStringLiteral("%1 Hz: %2 dB").arg(f).arg(db)));
    }
    // About 400 steps across the stopband, at least 1 Hz each. The limit of −79 dB, not −80,
    // leaves 1 dB of margin.
    for (double f = stop; f <= rate / 2.0; f += (rate / 2.0 - stop) / 400.0 + 1.0) {
        const double db = responseDb(taps, f, rate) - 6.0206;
        QVERIFY2(db < -79.0, qPrintable(QStringLiteral("%1 Hz: %2 dB").arg(f).arg(db)));
    }
}

void DemodulatorTest::decimatorKeepsHistoryAndPhase_data()
{
    QTest::addColumn<int>("factor");
    QTest::addColumn<int>("taps");

    // The last row has 7 taps for a factor of 150, so most inputs between outputs never reach the
    // filter.
    QTest::newRow("plain filter") << 1 << 31;
    QTest::newRow("factor 2, short filter") << 2 << 3;
    QTest::newRow("factor 10") << 10 << 121;
    QTest::newRow("factor 50, long filter") << 50 << 801;
    QTest::newRow("filter shorter than the factor") << 150 << 7;
}

void DemodulatorTest::decimatorKeepsHistoryAndPhase()
{
    QFETCH(int, factor);
    QFETCH(int, taps);

    std::vector<float> h(static_cast<std::size_t>(taps));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (auto &t : h)
        t = value(rng);
    std::vector<float> x(20000);
    for (auto &v : x)
        v = value(rng);
    const IqSamples iq = noiseBlock(x.size(), 9);

    // The textbook definition: y[k] = Σ h[m]·x[(k+1)·factor − 1 − m], zeros before the start.
    std::vector<double> expected;
    std::vector<std::complex<double>> expectedIq;
    // The outputs fall on inputs factor − 1, 2·factor − 1, …; e.g. factor 10 outputs at inputs 9,
    // 19, 29. The m ≤ j bound treats samples before the start as zero.
    for (std::size_t j = std::size_t(factor) - 1; j < x.size(); j += std::size_t(factor)) {
        double sum = 0.0;
        std::complex<double> sumIq;
        for (std::size_t m = 0; m < h.size() && m <= j; ++m) {
            sum += double(h[m]) * x[j - m];
            sumIq += double(h[m]) * std::complex<double>(iq[j - m]);
        }
        expected.push_back(sum);
        expectedIq.push_back(sumIq);
    }

    // Cut into blocks of random sizes, each giving ⌊(phase + n) / factor⌋ outputs.
    dsp::FirDecimator<float> real;
    dsp::FirDecimator<std::complex<float>> complex;
    real.configure(h, factor);
    complex.configure(h, factor);
    std::vector<float> y;
    IqSamples yIq;
    // Sizes start at 0, so empty blocks are included and must neither output nor disturb the
    // phase.
    std::uniform_int_distribution<std::size_t> size(0, 5000);
    for (std::size_t start = 0; start < x.size();) {
        const std::size_t n = std::min(size(rng), x.size() - start);
        const std::size_t outputs = real.outputCount(n);
        // phase counts the inputs taken since the last output, e.g. factor 10, phase 7 and n = 5
        // give (7 + 5) / 10 = 1 output.
        QCOMPARE(outputs, (std::size_t(real.phase()) + n) / std::size_t(factor));
        y.resize(y.size() + outputs);
        yIq.resize(yIq.size() + outputs);
        // Both the real and the complex decimators are fed the same split, so both must keep their
        // history and phase between calls.
        QCOMPARE(real.process(x.data() + start, n, y.data() + y.size() - outputs), outputs);
        QCOMPARE(complex.process(iq.data() + start, n, yIq.data() + yIq.size() - outputs), outputs);
        start += n;
    }
    QCOMPARE(y.size(), expected.size());
    for (std::size_t k = 0; k < y.size(); ++k) {
        // The reference sums in double; 1e-4 allows for float accumulation over up to 801 taps.
        QVERIFY2(std::fabs(y[k] - expected[k]) < 1e-4, qPrintable(QString::number(k)));
        QVERIFY2(std::abs(std::complex<double>(yIq[k]) - expectedIq[k]) < 1e-4, qPrintable(QString::number(k)));
    }
}

void DemodulatorTest::cascadeSplitsLargeFactors_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("factor");
    QTest::addColumn<double>("pass");
    QTest::addColumn<double>("stop");

    QTest::newRow("WFM audio, 2.4 MS/s to 48 kHz") << 2.4e6 << 50 << 15e3 << 19e3;
    QTest::newRow("WFM channel, to 240 kS/s") << 2.4e6 << 10 << 90e3 << 110e3;
    QTest::newRow("AM channel, to 16 kHz") << 2.4e6 << 150 << 4.5e3 << 5.5e3;
    QTest::newRow("prime factor") << 2.4e6 << 53 << 15e3 << 19e3;
}

void DemodulatorTest::cascadeSplitsLargeFactors()
{
    QFETCH(double, rate);
    QFETCH(int, factor);
    QFETCH(double, pass);
    QFETCH(double, stop);

    dsp::DecimatorCascade<float> cascade;
    // The trailing 7 is returned unchanged by carry(), as checked below.
    cascade.configure(rate, factor, pass, stop, 80.0, 1.0, 7);
    QVERIFY(cascade.stageCount() >= 1 && cascade.stageCount() <= dsp::DecimatorCascade<float>::kMaxStages);
    int product = 1;
    for (std::size_t i = 0; i < cascade.stageCount(); ++i)
        product *= cascade.stage(i).factor();
    QCOMPARE(product, factor);
    QCOMPARE(cascade.carry(), 7LL);
    // Split, the work is less than one stage would need.
    const dsp::LowPassSpec single{rate, pass, stop, 80.0};
    // Splitting the factor must not cost more per input than one filter of lowPassLength taps run
    // once per output.
    QVERIFY(cascade.costPerInput() <= double(dsp::lowPassLength(single)) / factor);

    // A tone in the passband comes through at unit gain, one beyond the stopband does not.
    for (const auto &[frequency, expectedDb] : {std::pair{pass * 0.5, 0.0}, std::pair{stop * 1.2, -80.0}}) {
        dsp::DecimatorCascade<float> run;
        run.configure(rate, factor, pass, stop, 80.0, 1.0);
        // A tenth of a second of input; only the second half of the output is fitted, after the
        // filters have filled.
        std::vector<float> in(std::size_t(rate / 10));
        for (std::size_t n = 0; n < in.size(); ++n)
            in[n] = float(std::sin(2.0 * M_PI * frequency * double(n) / rate));
        std::vector<float> out(run.outputCount(in.size()));
        QCOMPARE(run.process(in.data(), in.size(), out.data()), out.size());
        const std::vector<float> tail(out.begin() + std::ptrdiff_t(out.size() / 2), out.end());
        // The 1e-12 floor keeps log10 finite if the fit finds no tone at all.
        const double db = 20.0 * std::log10(std::max(1e-12, test::fitSineAt(tail, rate / factor, frequency).amplitude));
        // The stop tone is only checked below the output Nyquist rate. E.g. the AM row: 16 kHz
        // out, 6600 < 8000, checked. The WFM channel row: 132000 > 120000, skipped. The prime row:
        // 22800 > 22642, skipped.
        if (expectedDb == 0.0)
            QVERIFY2(std::fabs(db) < 0.01, qPrintable(QString::number(db)));
        else if (stop * 1.2 < rate / factor / 2.0)
            QVERIFY2(db < expectedDb, qPrintable(QString::number(db)));
    }
}

void DemodulatorTest::resamplerKeepsExactTime_data()
{
    QTest::addColumn<double>("sdrRate");
    QTest::addColumn<unsigned>("audioRate");

    QTest::newRow("2.4 MS/s to 44.1 kHz") << 2.4e6 << 44100u;
    QTest::newRow("2.048 MS/s to 48 kHz") << 2.048e6 << 48000u;
    QTest::newRow("250 kS/s to 48 kHz") << 250e3 << 48000u;
    QTest::newRow("2.4 MS/s to 22.05 kHz") << 2.4e6 << 22050u;
}

void DemodulatorTest::resamplerKeepsExactTime()
{
    QFETCH(double, sdrRate);
    QFETCH(unsigned, audioRate);

    // The plan decimates to the nearest rate at or above the audio rate and resamples by the
    // exact ratio that remains.
    const dsp::RatePlan plan = dsp::planRates(sdrRate, audioRate);
    QCOMPARE(plan.problem, dsp::RateProblem::None);
    QCOMPARE(plan.factor, int(sdrRate / audioRate));
    const double decimatedRate = sdrRate / plan.factor;
    QVERIFY(std::fabs(decimatedRate * double(plan.up) / double(plan.down) - audioRate) < 1e-6);

    // Any block split: each call gives the outputs announced for it, the same samples as one
    // call over the whole stream, and together exactly up / down of the inputs.
    std::vector<float> in(200000);
    std::mt19937 rng(6);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (std::size_t n = 0; n < in.size(); ++n)
        in[n] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(n) / decimatedRate)) + noise(rng);
    // Both runs start from identically configured resamplers, so any difference comes from the
    // block split alone.
    const auto make = [&] {
        dsp::RationalResampler resampler;
        resampler.configure(plan.up, plan.down, decimatedRate, 0.4 * audioRate, 0.6 * audioRate, 80.0);
        return resampler;
    };
    dsp::RationalResampler whole = make();
    std::vector<float> once(whole.outputCount(in.size()));
    QCOMPARE(whole.process(in.data(), in.size(), once.data()), once.size());
    // freshOutputCount gives the count for a number of inputs from a fresh start; one call over
    // everything must give exactly that.
    QCOMPARE(once.size(), dsp::RationalResampler::freshOutputCount(in.size(), plan.up, plan.down));

    dsp::RationalResampler split = make();
    std::vector<float> pieces;
    std::uniform_int_distribution<std::size_t> size(0, 7000);
    for (std::size_t start = 0; start < in.size();) {
        const std::size_t n = std::min(size(rng), in.size() - start);
        const std::size_t expected = split.outputCount(n);
        pieces.resize(pieces.size() + expected);
        QCOMPARE(split.process(in.data() + start, n, pieces.data() + pieces.size() - expected), expected);
        start += n;
        // The running total after each piece must equal the fresh count for all inputs so far, so
        // rounding never drifts across calls.
        QCOMPARE(pieces.size(), dsp::RationalResampler::freshOutputCount(start, plan.up, plan.down));
    }
    QCOMPARE(pieces, once);
    // And a tone keeps its pitch at the new rate.
    const test::SineFit fit = test::fitSine(std::vector<float>(once.begin() + 1000, once.end()), audioRate, 1000.0);
    QVERIFY2(std::fabs(fit.frequencyHz - 1000.0) < 0.01, qPrintable(QString::number(fit.frequencyHz, 'f', 4)));
}

void DemodulatorTest::agcNeverExceedsItsTarget_data()
{
    // Each level lasts 4800 samples, 100 ms at 48 kHz; the noise of 1e-5 keeps silent stretches
    // from being exactly zero.
    QTest::addColumn<QList<double>>("levels"); // one level per 100 ms; a 1 kHz tone in noise

    QTest::newRow("silence, then a loud station") << QList<double>{0.0, 0.0, 1.0, 1.0, 1.0};
    QTest::newRow("weak, then 60 dB louder") << QList<double>{1e-3, 1e-3, 1e-3, 1.0, 1.0};
    QTest::newRow("loud, then noise, then loud") << QList<double>{1.0, 1e-4, 1e-4, 1e-4, 2.0};
    QTest::newRow("huge") << QList<double>{1e3, 1e3, 1e-6, 1e3};
}

void DemodulatorTest::agcNeverExceedsItsTarget()
{
    QFETCH(QList<double>, levels);

    const double rate = 48000.0;
    dsp::AudioAgc agc;
    agc.configure(rate);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 1e-5f);
    std::vector<float> audio;
    std::size_t n = 0;
    for (double level : levels) {
        for (int i = 0; i < 4800; ++i, ++n)
            audio.push_back(float(level * std::sin(2.0 * M_PI * 1000.0 * double(n) / rate)) + noise(rng));
    }
    std::vector<float> out = audio;
    // In odd pieces: the AGC runs per sample.
    for (std::size_t start = 0; start < out.size(); start += 333)
        agc.process(out.data() + start, std::min<std::size_t>(333, out.size() - start));
    float peak = 0.0f;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    // The 1.00001 factor allows only float rounding above the target, including right at each jump
    // in level.
    QVERIFY2(peak <= dsp::AudioAgc::kTargetPeak * 1.00001f, qPrintable(QString::number(double(peak))));
    // The last 50 ms are at listening level: a loud tone's peak within 1 dB of the target.
    float lastPeak = 0.0f;
    for (std::size_t i = out.size() - 2400; i < out.size(); ++i)
        lastPeak = std::max(lastPeak, std::fabs(out[i]));
    // 0.89 is about −1 dB (10^(−1/20) ≈ 0.891); the last 2400 samples are the final 50 ms.
    QVERIFY2(lastPeak > dsp::AudioAgc::kTargetPeak * 0.89f, qPrintable(QString::number(double(lastPeak))));
}

void DemodulatorTest::agcDoesNotPump_data()
{
    QTest::addColumn<double>("toneHz");
    QTest::addColumn<double>("rate");

    QTest::newRow("1 kHz at 48 kHz") << 1000.0 << 48000.0;
    QTest::newRow("250 Hz at 16 kHz") << 250.0 << 16000.0;
    QTest::newRow("97 Hz at 16 kHz") << 97.0 << 16000.0;
}

void DemodulatorTest::agcDoesNotPump()
{
    QFETCH(double, toneHz);
    QFETCH(double, rate);

    // A steady tone comes out as a clean tone at the target level: the gain does not follow
    // the waveform. A quieter passage after it rises slowly, over hundreds of milliseconds.
    dsp::AudioAgc agc;
    agc.configure(rate);
    // Three seconds: the first two at 0.05, the last at 0.005, which is 20 dB lower.
    std::vector<float> audio(std::size_t(rate * 3.0));
    for (std::size_t n = 0; n < audio.size(); ++n) {
        const double level = n < audio.size() * 2 / 3 ? 0.05 : 0.005;
        audio[n] = float(level * std::sin(2.0 * M_PI * toneHz * double(n) / rate));
    }
    agc.process(audio.data(), audio.size());
    const std::size_t second = std::size_t(rate);
    // Only the second second is fitted: after the first has let the gain settle, and before the
    // drop.
    const std::vector<float> steady(audio.begin() + std::ptrdiff_t(second), audio.begin() + std::ptrdiff_t(2 * second));
    const test::SineFit fit = test::fitSineAt(steady, rate, toneHz);
    // A SINAD above 70 dB leaves no room for gain that follows the waveform, which would distort
    // the tone.
    QVERIFY2(fit.sinadDb() > 70.0, qPrintable(QString::number(fit.sinadDb())));
    QVERIFY2(std::fabs(fit.amplitude - dsp::AudioAgc::kTargetPeak) < 0.01, qPrintable(QString::number(fit.amplitude)));

    // 20 dB quieter from 2 s on: 50 ms later still well down, a second later back up.
    const auto peakAround = [&](double seconds) {
        float peak = 0.0f;
        const std::size_t from = std::size_t(seconds * rate);
        // Each window is rate / 50 samples, that is 20 ms, from the given time.
        for (std::size_t i = from; i < from + std::size_t(rate / 50.0); ++i)
            peak = std::max(peak, std::fabs(audio[i]));
        return peak;
    };
    QVERIFY2(peakAround(2.05) < 0.3f, qPrintable(QString::number(double(peakAround(2.05)))));
    QVERIFY2(peakAround(2.95) > 0.8f, qPrintable(QString::number(double(peakAround(2.95)))));
}

void DemodulatorTest::deemphasisFollowsItsTimeConstant_data()
{
    QTest::addColumn<double>("microseconds");
    QTest::addColumn<double>("rate");

    // The rates the WFM demodulator runs at: behind a 200 kHz channel filter, and without one.
    QTest::newRow("75 us at 240 kS/s") << 75.0 << 240e3;
    QTest::newRow("50 us at 240 kS/s") << 50.0 << 240e3;
    QTest::newRow("75 us at 2.4 MS/s") << 75.0 << 2.4e6;
}

void DemodulatorTest::deemphasisFollowsItsTimeConstant()
{
    QFETCH(double, microseconds);
    QFETCH(double, rate);

    // Within a twentieth of a decibel of the analogue curve 1 / √(1 + (ωτ)²) across the
    // broadcast audio band.
    const double tau = microseconds * 1e-6;
    // 2122 Hz and 3183 Hz are where ωτ = 1 for 75 µs and 50 µs (1 / (2π·τ)), the −3 dB points of
    // the analogue curve.
    for (double f : {100.0, 1000.0, 2122.0, 3183.0, 5000.0, 10000.0, 15000.0}) {
        dsp::Deemphasis filter;
        filter.configure(tau, rate);
        // 50 ms of tone, with a fresh filter for each frequency; the fit uses the second half,
        // after the filter has settled.
        std::vector<float> tone(std::size_t(rate / 20));
        for (std::size_t n = 0; n < tone.size(); ++n)
            tone[n] = float(std::sin(2.0 * M_PI * f * double(n) / rate));
        filter.process(tone.data(), tone.size());
        const std::vector<float> tail(tone.begin() + std::ptrdiff_t(tone.size() / 2), tone.end());
        const double db = 20.0 * std::log10(test::fitSineAt(tail, rate, f).amplitude);
        const double w = 2.0 * M_PI * f * tau;
        const double analogue = -10.0 * std::log10(1.0 + w * w);
        QVERIFY2(std::fabs(db - analogue) < 0.05,
                 qPrintable(QStringLiteral("%1 Hz: %2 dB, analogue %3 dB").arg(f).arg(db).arg(analogue)));
    }
    // Off, it passes everything unchanged.
    dsp::Deemphasis off;
    // A time constant of zero switches the filter off, and the samples must come out bit for bit.
    off.configure(0.0, rate);
    std::vector<float> samples{0.5f, -0.25f, 1.0f};
    off.process(samples.data(), samples.size());
    QCOMPARE(samples, (std::vector<float>{0.5f, -0.25f, 1.0f}));
}

void DemodulatorTest::retuneGateMutesThenFades()
{
    dsp::RetuneGate gate;
    // The level control after the gate holds 3 samples back: the fade starts 3 samples later.
    gate.configure(10, 4, 8, 3);
    QVERIFY(!gate.isMuting()); // nothing to hide before the first retune
    std::vector<float> untouched(30, 2.0f);
    // Before any retune there is no fade pending, so fadeIn leaves every sample as it is.
    gate.fadeIn(untouched.data(), untouched.size());
    QCOMPARE(untouched, std::vector<float>(30, 2.0f));
    gate.retune();
    std::vector<float> samples(30, 2.0f);
    samples[6] = samples[7] = samples[8] = samples[9] = 3.0f; // the level at the end of the mute
    // mute stops at the end of the mute, so the second call of 26 samples reports only the 6 that
    // were left.
    const std::size_t muted = gate.mute(samples.data(), 4);
    QCOMPARE(muted, std::size_t(4));
    QVERIFY(gate.isMuting());
    QCOMPARE(gate.mute(samples.data() + 4, samples.size() - 4), std::size_t(6));
    QVERIFY(!gate.isMuting());
    QCOMPARE(gate.settledLevel(), 3.0f);
    for (std::size_t i = 0; i < 10; ++i)
        QCOMPARE(samples[i], 0.0f);

    // The output, as the level control hands it on: the last channel's held samples and the
    // silence untouched, then a rising ramp, then the signal untouched. In pieces of any size.
    std::vector<float> output(40, 2.0f);
    gate.fadeIn(output.data(), 5);
    gate.fadeIn(output.data() + 5, 9);
    gate.fadeIn(output.data() + 14, output.size() - 14);
    // Outputs 0–12 are the 10 muted samples plus the 3 the level control holds back, so they pass
    // through untouched.
    for (std::size_t i = 0; i < 13; ++i)
        QCOMPARE(output[i], 2.0f);
    QVERIFY(output[13] > 0.0f && output[13] < 0.1f);
    for (std::size_t i = 14; i < 21; ++i)
        QVERIFY(output[i] > output[i - 1] && output[i] < 2.0f);
    for (std::size_t i = 21; i < output.size(); ++i)
        QCOMPARE(output[i], 2.0f);
}

void DemodulatorTest::softMuteTellsCarrierFromNoise_data()
{
    QTest::addColumn<QList<double>>("stationAmplitudes"); // stations 30 kHz apart
    QTest::addColumn<double>("expectedDb");

    // The noise floor has unit power: amplitude 10 is 20 dB above it.
    // A carrier the noise does not hide keeps its level, however faint; noise alone does not.
    QTest::newRow("strong station") << QList<double>{10.0} << 0.0;
    QTest::newRow("weak station, 10 dB") << QList<double>{3.16} << 0.0;
    QTest::newRow("noise alone") << QList<double>{} << -20.0;
    QTest::newRow("weak station, 5 dB") << QList<double>{1.78} << 0.0;
    QTest::newRow("weak station, 2 dB") << QList<double>{1.26} << 0.0;
    QTest::newRow("4 dB below the noise") << QList<double>{0.63} << -20.0;
}

void DemodulatorTest::softMuteTellsCarrierFromNoise()
{
    QFETCH(QList<double>, stationAmplitudes);
    QFETCH(double, expectedDb);

    // At 240 kS/s, five samples to an audio sample; 50 ms in blocks of odd sizes.
    const double rate = 240e3;
    dsp::SoftMute mute;
    mute.configure(true, rate, 5, 48000.0, 200e3, 0.001);
    mute.retune();
    std::mt19937 rng(4);
    // A standard deviation of √0.5 per component gives the complex noise unit power, so amplitude
    // A sits 20·log10 A dB above it.
    std::normal_distribution<float> noise(0.0f, float(std::sqrt(0.5)));
    IqSamples iq(12000);
    for (std::size_t n = 0; n < iq.size(); ++n) {
        std::complex<double> x(noise(rng), noise(rng));
        for (int s = 0; s < stationAmplitudes.size(); ++s)
            x += std::polar(stationAmplitudes[s], 2.0 * M_PI * (30e3 * s + 40e3 * std::sin(2e3 * M_PI * n / rate)) * n / rate);
        iq[n] = std::complex<float>(x);
    }
    std::vector<float> gains(iq.size() / 5 + 1, -1.0f);
    std::size_t written = 0;
    // carry starts at 2 and advances modulo 5 like a decimator's phase, e.g. (2 + 777) mod 5 = 4,
    // so (12000 + 2) / 5 = 2400 gains come out.
    long long carry = 2;
    for (std::size_t start = 0; start < iq.size();) {
        const std::size_t n = std::min<std::size_t>(777, iq.size() - start);
        written += mute.observe(iq.data() + start, n, carry, gains.data() + written);
        carry = (carry + (long long)n) % 5;
        start += n;
    }
    QCOMPARE(written, (iq.size() + 2) / 5);
    // The last gain written reflects all 50 ms of the stream.
    const double db = 20.0 * std::log10(gains[written - 1]);
    QVERIFY2(std::fabs(db - expectedDb) < 4.0, qPrintable(QStringLiteral("%1 dB (noisiness %2)").arg(db).arg(mute.noisiness())));

    // A depth set deeper, or to 0, takes effect at the next window.
    for (double depth : {0.0, 30.0}) {
        dsp::SoftMute set;
        set.configure(true, rate, 5, 48000.0, 200e3, 0.001);
        set.setDepthDb(depth);
        set.retune();
        std::vector<float> setGains(iq.size() / 5 + 1, -1.0f);
        const std::size_t n = set.observe(iq.data(), iq.size(), 0, setGains.data());
        const double setDb = 20.0 * std::log10(setGains[n - 1]);
        // The expected level scales with the depth: depth 0 expects 0 dB for every row, and depth
        // 30 expects −30 dB for noise. The 4 dB tolerance scales in the same way.
        QVERIFY2(std::fabs(setDb - expectedDb * depth / 20.0) < 4.0 * std::max(depth, 1.0) / 20.0,
                 qPrintable(QStringLiteral("depth %1: %2 dB").arg(depth).arg(setDb)));
    }

    // Off, every gain is 1.
    dsp::SoftMute off;
    off.configure(false, rate, 5, 48000.0, 200e3, 0.001);
    // Hiss through the whole 2.4 MHz of a receiver without a channel filter is 11 dB louder.
    dsp::SoftMute wide;
    wide.configure(true, 2.4e6, 50, 48000.0, 2.4e6, 0.001);
    // The 2.4 MHz bandwidth passes 12 times the noise of 200 kHz, and 10·log10(12) = 10.79 dB is
    // added to the default depth.
    QVERIFY(std::fabs(wide.depthDb() - (dsp::SoftMute::kDepthDb + 10.79)) < 0.01);
    std::vector<float> ones(iq.size() / 5 + 1, -1.0f);
    // Switched off, with an offset of 0, the 12000 samples give 12000 / 5 = 2400 gains.
    QCOMPARE(off.observe(iq.data(), iq.size(), 0, ones.data()), iq.size() / 5);
    QCOMPARE(ones[0], 1.0f);
}

void DemodulatorTest::channelPlanFindsTheStepsBand_data()
{
    QTest::addColumn<double>("freqHz");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("bandwidth");

    // 88 MHz resolves to a different band for NFM than for WFM. A frequency with no band, or a
    // band of another mode, gives 0.
    QTest::newRow("FM step") << 94.6e6 << int(DemodulationMode::WFM) << 200e3;
    QTest::newRow("last FM step") << 108e6 << int(DemodulationMode::WFM) << 200e3;
    QTest::newRow("AM step") << 1.0e6 << int(DemodulationMode::AM) << 10e3;
    QTest::newRow("88 MHz as the last VHF step") << 88e6 << int(DemodulationMode::NFM) << 12.5e3;
    QTest::newRow("88 MHz as the first FM step") << 88e6 << int(DemodulationMode::WFM) << 200e3;
    QTest::newRow("outside every band") << 150e6 << int(DemodulationMode::NFM) << 0.0;
    QTest::newRow("mode of no band") << 94.6e6 << int(DemodulationMode::AM) << 0.0;
}

void DemodulatorTest::channelPlanFindsTheStepsBand()
{
    QFETCH(double, freqHz);
    QFETCH(int, mode);
    QFETCH(double, bandwidth);

    dsp::ChannelPlan plan;
    std::vector<dsp::ChannelBand> bands;
    const SweepProfile fullSpectrum = SweepProfile::createFullSpectrum();
    for (const SweepBand &band : fullSpectrum.bands())
        bands.push_back({band.startFreqHz, band.stopFreqHz, band.demodMode, band.bandwidthHz});
    plan.setBands(bands);
    QCOMPARE(plan.bandwidthFor(freqHz, static_cast<DemodulationMode>(mode)), bandwidth);

    // Through the demodulator, as the window hands it the profile.
    AudioDemodulator demodulator;
    demodulator.setBands(fullSpectrum.bands());
    // setBands alone leaves the manual filter bandwidth at 0; only setFilterBandwidth changes it.
    QCOMPARE(demodulator.filterBandwidth(), 0.0);
    demodulator.setFilterBandwidth(25e3);
    QCOMPARE(demodulator.filterBandwidth(), 25e3);
    DemodulationPipeline pipeline;
    pipeline.setChannelBands(bands);
    pipeline.setChannelBandwidth(25e3);
    const IqSamples block = noiseBlock(1000);
    std::vector<float> audio;
    QVERIFY(pipeline.process(block.data(), block.size(), freqHz, static_cast<DemodulationMode>(mode), audio));
    // A band that matches overrides the manual 25 kHz; with no match, the manual value is used.
    QCOMPARE(pipeline.activeChannelBandwidth(), bandwidth == 0.0 ? 25e3 : bandwidth);
    QCOMPARE(pipeline.hasChannelFilter(), true);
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
    // The first output uses this seed value, not zero, as its previous sample.
    IqSample previous{0.3f, 0.4f};
    std::size_t start = 0;
    for (int size : blockSizes) {
        dsp::discriminateFM(stream.data() + start, std::size_t(size), previous, out.data() + start);
        start += std::size_t(size);
        // After every block, the carried previous sample must be that block's last input.
        QCOMPARE(previous, stream[start - 1]);
    }
    IqSample last{0.3f, 0.4f};
    for (std::size_t i = 0; i < total; ++i) {
        const IqSample x = stream[i];
        // atan2 of the cross and dot products is the angle of x·conj(last), the phase step between
        // the two samples.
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

    // phase is the running integral of deviation × tone, so the carrier's frequency swings ±2.5
    // kHz for NFM and ±75 kHz for WFM, continuously across blocks.
    double phase = 0.0;
    std::size_t n = 0;
    for (int b = 0; b < 50; ++b) {
        IqSamples block(4096);
        for (auto &sample : block) {
            const double t = double(n++) / sdrRate;
            const double tone = std::sin(2.0 * M_PI * toneHz * t);
            switch (demodulationMode) {
            case DemodulationMode::AM:
                // The envelope of 0.5 + 0.3·tone keeps the amplitude positive, at a fixed carrier
                // phase of 0.3 rad.
                sample = std::polar(float(0.5 + 0.3 * tone), 0.3f);
                break;
            case DemodulationMode::NFM:
            case DemodulationMode::WFM:
                phase += 2.0 * M_PI * (demodulationMode == DemodulationMode::NFM ? 2500.0 : 75000.0)
                    * tone / sdrRate;
                sample = std::polar(0.5f, float(phase));
                break;
            default:
                // For USB, LSB and RAW, a carrier 1 kHz above the tuned frequency; its in-phase
                // part is itself a 1 kHz tone.
                sample = std::polar(0.5f, float(2.0 * M_PI * toneHz * t));
                break;
            }
        }
        demodulator.processIQSamples(block, 0.0, demodulationMode);
    }

    QCOMPARE(spy.count(), 50);
    std::vector<float> audio;
    // Blocks 10 to 49 are the last 40 of the 50.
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
    // Every mode except the unknown ones. Each value goes into sample 0, 2000 or 4095, or into
    // every sample, giving 6 × values × 4 rows: 72 non-finite and 48 huge.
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
    // Each component is cleaned separately, so {NaN, 0.1} becomes {0, 0.1}.
    const auto clean = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    for (std::size_t i = 0; i < corrupt.size(); ++i) {
        // A negative index corrupts every sample; otherwise only the one at index.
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
    QVERIFY(dirtyRun.process(corrupt.data(), corrupt.size(), 1e6, demodulationMode, dirtyAudio));
    QVERIFY(cleanRun.process(cleaned.data(), cleaned.size(), 1e6, demodulationMode, cleanAudio));
    QVERIFY(allFinite(dirtyAudio));
    // Exact equality: the corrupt values must leave no trace in the output, not even rounding.
    QCOMPARE(dirtyAudio, cleanAudio);

    for (unsigned seed = 10; seed < 13; ++seed) {
        const IqSamples block = noiseBlock(4096, seed);
        QVERIFY(dirtyRun.process(block.data(), block.size(), 1e6, demodulationMode, dirtyAudio));
        QVERIFY(cleanRun.process(block.data(), block.size(), 1e6, demodulationMode, cleanAudio));
        QVERIFY(allFinite(dirtyAudio));
        QCOMPARE(dirtyAudio, cleanAudio);
    }
    // Beyond the audio, the carried DC-blocker output and discriminator sample must match too, so
    // later blocks cannot diverge.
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
    // Runs once without a channel filter and once with a 200 kHz one, each from a fresh pipeline.
    for (double bandwidth : {0.0, 200e3}) {
        DemodulationPipeline pipeline;
        pipeline.setAudioSampleRate(48000);
        pipeline.setChannelBandwidth(bandwidth);
        std::vector<float> audio;
        QVERIFY(pipeline.process(block.data(), block.size(), 1e6, demodulationMode, audio));
        QVERIFY(allFinite(audio));
        // The same noise through a pipeline that never saw the corrupt block.
        DemodulationPipeline clean;
        clean.setAudioSampleRate(48000);
        clean.setChannelBandwidth(bandwidth);
        std::vector<float> cleanAudio;
        const IqSamples quiet = noiseBlock(4096, 7);
        QVERIFY(clean.process(quiet.data(), quiet.size(), 1e6, demodulationMode, cleanAudio));
        // Under a second of noise, in which no sample exceeds the AGC's target.
        double sum = 0.0, cleanSum = 0.0;
        // With 40 blocks the last-60 window below starts at b = −20, so every block is summed;
        // with 500, only the last 60.
        const int blocks = index < 0 ? 500 : 40;
        for (int b = 0; b < blocks; ++b) {
            // Seeds cycle through 10–46, so the noise changes from block to block but is the same
            // for both pipelines.
            const IqSamples next = noiseBlock(4096, unsigned(10 + b % 37));
            QVERIFY(pipeline.process(next.data(), next.size(), 1e6, demodulationMode, audio));
            QVERIFY(clean.process(next.data(), next.size(), 1e6, demodulationMode, cleanAudio));
            QVERIFY(allFinite(audio));
            for (float v : audio)
                QVERIFY2(std::fabs(v) <= dsp::AudioAgc::kTargetPeak * 1.00001f, qPrintable(QString::number(double(v), 'g', 9)));
            if (b >= blocks - 60) {
                for (std::size_t i = 0; i < audio.size(); ++i) {
                    sum += double(audio[i]) * audio[i];
                    cleanSum += double(cleanAudio[i]) * cleanAudio[i];
                }
            }
        }
        QVERIFY(std::isfinite(pipeline.dcPreviousOutput()));
        QVERIFY(std::isfinite(pipeline.previousSample().real()) && std::isfinite(pipeline.previousSample().imag()));
        // Not silent; and after a corrupt block of nothing but huge samples, back at the level
        // of a pipeline that never saw it.
        QVERIFY2(sum > 0.0, "silent after the corrupt block");
        if (index < 0) {
            // Only a block of nothing but huge samples gets this check: the energy of the last 60
            // blocks must be within 1 dB of the clean pipeline's.
            const double db = 10.0 * std::log10(sum / cleanSum);
            QVERIFY2(std::fabs(db) < 1.0, qPrintable(QStringLiteral("%1 dB from the clean run").arg(db)));
        }
    }
}

QTEST_GUILESS_MAIN(DemodulatorTest)
#include "tst_demodulator.moc"
