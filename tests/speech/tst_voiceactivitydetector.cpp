#include "speech/VoiceActivityDetector.h"
#include "speech/VoiceMeasures.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>
#include <samplerate.h>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

using namespace vesk::halvane;

namespace {

std::vector<float> tone(double hz, std::uint32_t rate, std::size_t count, float amplitude = 0.5f,
                        std::size_t offset = 0)
{
    std::vector<float> block(count);
    for (std::size_t i = 0; i < count; ++i)
        block[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * double(i + offset) / rate));
    return block;
}

// An 800 Hz tone, well above the energy gate: 0.1 zero crossings per sample at 16 kHz (the
// detector judges crossings at that rate whatever the block's), so it qualifies with
// confidence about 0.69 at any rate.
std::vector<float> voiceLike(std::uint32_t rate, std::size_t count, std::size_t offset = 0)
{
    return tone(800.0, rate, count, 0.5f, offset);
}

double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Frequency of a tone from its zero crossings.
double measuredPitch(const QVector<float> &samples, double rate)
{
    int crossings = 0;
    for (qsizetype i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f) ? 1 : 0;
    return crossings / 2.0 / (samples.size() / rate);
}

// Deterministic audio that is neither periodic nor silent.
std::vector<float> programme(std::uint32_t rate, std::size_t count, std::size_t offset, float amplitude)
{
    std::vector<float> block(count);
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(offset);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i + offset) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (noise >> 8) / double(1u << 24) - 0.5;
        block[i] = amplitude * float(std::sin(2 * M_PI * 700 * t) * (1 + 0.5 * std::sin(2 * M_PI * 3 * t)) / 1.5
                                     + 0.1 * hiss);
    }
    return block;
}

std::vector<float> convertInOneGo(const std::vector<float> &input, std::uint32_t rate)
{
    std::vector<float> output(static_cast<std::size_t>(std::llround(input.size() * 16000.0 / rate)));
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = long(input.size());
    data.data_out = output.data();
    data.output_frames = long(output.size());
    data.end_of_input = 1;
    data.src_ratio = 16000.0 / rate;
    src_simple(&data, SRC_SINC_FASTEST, 1);
    output.resize(std::size_t(data.output_frames_gen));
    return output;
}

double rms(const QVector<float> &samples)
{
    double sum = 0.0;
    for (float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / samples.size());
}

} // namespace

class TestVoiceActivityDetector : public QObject
{
    Q_OBJECT

private slots:
    void measuresOfDegenerateBlocks_data();
    void measuresOfDegenerateBlocks();
    void measuresOfKnownBlocks();
    void confidenceWeights_data();
    void confidenceWeights();
    void settersClampAndDerive();
    void gatesAtTheirBoundaries();
    void thirdQualifyingBlockEmits();
    void failingBlockRestartsTheCount_data();
    void failingBlockRestartsTheCount();
    void ignoredBlocksLeaveNoTrace();
    void eventCarriesTheTriggeringBlock();
    void snippetAt16kIsTheRawAudio();
    void snippetIsTwoSecondsAt16k_data();
    void snippetIsTwoSecondsAt16k();
    void snippetKeepsPitchAndLevel();
    void snippetMatchesAOneShotConversion_data();
    void snippetMatchesAOneShotConversion();
    void rateChangeStartsTheSnippetAfresh();
    void nonFiniteSamplesCountAsSilence_data();
    void nonFiniteSamplesCountAsSilence();
};

void TestVoiceActivityDetector::measuresOfDegenerateBlocks_data()
{
    QTest::addColumn<std::vector<float>>("block");
    QTest::addColumn<float>("energyDb");
    QTest::addColumn<float>("zcr");
    QTest::addColumn<float>("flatness");
    QTest::newRow("all zero") << std::vector<float>(512, 0.0f) << -120.0f << 0.0f << 1.0f;
    QTest::newRow("one sample") << std::vector<float>{0.5f} << float(20.0 * std::log10(0.5)) << 0.0f << 1.0f;
    QTest::newRow("below the magnitude floor") << std::vector<float>{1e-13f, -1e-13f, 1e-13f}
                                              << -120.0f << 1.0f << 1.0f;
    QTest::newRow("a single audible sample") << std::vector<float>{0.0f, 0.0f, 0.5f, 0.0f}
                                            << float(20.0 * std::log10(0.25)) << 0.0f << 1.0f;
}

void TestVoiceActivityDetector::measuresOfDegenerateBlocks()
{
    QFETCH(std::vector<float>, block);
    QFETCH(float, energyDb);
    QFETCH(float, zcr);
    QFETCH(float, flatness);
    QCOMPARE(blockEnergyDb(block.data(), block.size()), energyDb);
    QCOMPARE(blockZeroCrossingRate(block.data(), block.size()), zcr);
    QCOMPARE(blockFlatness(block.data(), block.size()), flatness);

    // Such blocks can never pass the default gates, and they reset the count.
    VoiceActivityDetector detector;
    QSignalSpy metrics(&detector, &VoiceActivityDetector::metricsUpdated);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    for (int i = 0; i < 2; ++i)
        detector.processAudio(voiceLike(16000, 320), 0.0, 16000);
    detector.processAudio(block, 0.0, 16000);
    QVERIFY(metrics.last().at(3).toFloat() < 0.5f);
    detector.processAudio(voiceLike(16000, 320), 0.0, 16000);
    QCOMPARE(events.count(), 0);
}

void TestVoiceActivityDetector::measuresOfKnownBlocks()
{
    const std::vector<float> square{1.0f, -1.0f, 1.0f, -1.0f, 1.0f};
    QCOMPARE(blockEnergyDb(square.data(), square.size()), 0.0f);
    QCOMPARE(blockZeroCrossingRate(square.data(), square.size()), 1.0f);
    QCOMPARE(blockFlatness(square.data(), square.size()), 1.0f);

    // Zero counts as non-negative: only the step from 0.0 to -1.0 crosses.
    const std::vector<float> ramp{1.0f, 0.0f, -1.0f};
    QCOMPARE(blockZeroCrossingRate(ramp.data(), ramp.size()), 0.5f);

    const std::vector<float> quiet(100, 0.01f);
    QCOMPARE(qRound(blockEnergyDb(quiet.data(), quiet.size()) * 1000), -40000);

    // Geometric over arithmetic mean of 1 and 0.25: 0.5 / 0.625.
    const std::vector<float> peaky{1.0f, -0.25f};
    QCOMPARE(blockFlatness(peaky.data(), peaky.size()), 0.8f);
}

void TestVoiceActivityDetector::confidenceWeights_data()
{
    QTest::addColumn<float>("energyDb"); // against the default gate, -40 dB
    QTest::addColumn<float>("zcr");
    QTest::addColumn<float>("flatness");
    QTest::addColumn<float>("confidence");
    QTest::newRow("zcr peak 0.1 scores 0.3") << -100.0f << 0.1f << 1.0f << 0.3f;
    QTest::newRow("zcr 0.02 scores nothing") << -100.0f << 0.02f << 1.0f << 0.0f;
    QTest::newRow("zcr 0.2 scores nothing") << -100.0f << 0.2f << 1.0f << 0.0f;
    QTest::newRow("zcr halfway up, 0.06") << -100.0f << 0.06f << 1.0f << 0.15f;
    QTest::newRow("zcr halfway down, 0.15") << -100.0f << 0.15f << 1.0f << 0.15f;
    QTest::newRow("zcr outside the triangle") << -100.0f << 0.5f << 1.0f << 0.0f;
    QTest::newRow("energy at the gate scores nothing") << -40.0f << 0.0f << 1.0f << 0.0f;
    QTest::newRow("energy 15 dB above the gate") << -25.0f << 0.0f << 1.0f << 0.15f;
    QTest::newRow("energy 30 dB above scores fully") << -10.0f << 0.0f << 1.0f << 0.3f;
    QTest::newRow("energy score is capped") << 20.0f << 0.0f << 1.0f << 0.3f;
    QTest::newRow("no flatness scores 0.4") << -100.0f << 0.0f << 0.0f << 0.4f;
    QTest::newRow("all three at full weight") << 0.0f << 0.1f << 0.0f << 1.0f;
}

void TestVoiceActivityDetector::confidenceWeights()
{
    QFETCH(float, energyDb);
    QFETCH(float, zcr);
    QFETCH(float, flatness);
    QFETCH(float, confidence);
    const float actual = voiceConfidence(energyDb, zcr, flatness, -40.0f);
    QVERIFY2(qAbs(actual - confidence) < 1e-6f, qPrintable(QString::number(actual, 'g', 9)));
    QVERIFY(actual >= 0.0f && actual <= 1.0f);
}

void TestVoiceActivityDetector::settersClampAndDerive()
{
    VoiceActivityDetector detector;
    QCOMPARE(detector.minBlockCount(), 3u); // not derived from the 100 ms default
    QCOMPARE(detector.minDurationMs(), 100u);
    QCOMPARE(detector.snippetLength(), std::size_t(32000));
    QCOMPARE(detector.source(), VoiceSource::RadioSweep);
    QVERIFY(detector.isEnabled());

    detector.setConfidenceThreshold(1.5f);
    QCOMPARE(detector.confidenceThreshold(), 1.0f);
    detector.setConfidenceThreshold(-0.2f);
    QCOMPARE(detector.confidenceThreshold(), 0.0f);
    detector.setEnergyThreshold(-70.5f);
    QCOMPARE(detector.energyThreshold(), -70.5f);

    const std::pair<std::uint32_t, std::uint32_t> durations[] = {{30, 1}, {0, 1}, {100, 5}, {60, 3}, {19, 1}};
    for (const auto &[ms, blocks] : durations) {
        detector.setMinDurationMs(ms);
        QCOMPARE(detector.minBlockCount(), blocks);
    }

    detector.setSampleRate(44100);
    QCOMPARE(detector.snippetLength(), std::size_t(88200));
    detector.setSnippetDurationMs(333);
    QCOMPARE(detector.snippetLength(), std::size_t(14685)); // 44100 × 333 / 1000, truncated
}

void TestVoiceActivityDetector::gatesAtTheirBoundaries()
{
    const std::vector<float> block = voiceLike(16000, 320);
    const float energy = blockEnergyDb(block.data(), block.size());
    const float confidence = voiceConfidence(energy, blockZeroCrossingRate(block.data(), block.size()),
                                             blockFlatness(block.data(), block.size()), -40.0f);

    struct Gate { float energyThreshold; float confidenceThreshold; bool passes; };
    const Gate gates[] = {
        {-40.0f, confidence, true},                               // equal confidence passes
        {-40.0f, std::nextafter(confidence, 1.0f), false},
        {energy, 0.0f, true},                                     // equal energy passes
        {std::nextafter(energy, 0.0f), 0.0f, false},
    };
    for (const Gate &gate : gates) {
        VoiceActivityDetector detector;
        detector.setMinDurationMs(20); // every qualifying block emits
        detector.setEnergyThreshold(gate.energyThreshold);
        detector.setConfidenceThreshold(gate.confidenceThreshold);
        QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
        detector.processAudio(block, 0.0, 16000);
        QCOMPARE(events.count(), gate.passes ? 1 : 0);
    }
}

void TestVoiceActivityDetector::thirdQualifyingBlockEmits()
{
    VoiceActivityDetector detector;
    QSignalSpy metrics(&detector, &VoiceActivityDetector::metricsUpdated);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    QList<int> emittedAfter;
    for (int block = 1; block <= 9; ++block) {
        detector.processAudio(voiceLike(16000, 320, block * 320), 0.0, 16000);
        if (events.count() > emittedAfter.size())
            emittedAfter.append(block);
    }
    QCOMPARE(metrics.count(), 9);
    QCOMPARE(emittedAfter, (QList<int>{3, 6, 9}));
    const float confidence = metrics.first().at(3).toFloat();
    QVERIFY(confidence > 0.6f && confidence < 0.8f);
}

void TestVoiceActivityDetector::failingBlockRestartsTheCount_data()
{
    QTest::addColumn<std::vector<float>>("breaker");
    QTest::newRow("below -40 dB") << tone(800.0, 16000, 320, 0.005f);
    QTest::newRow("all zero") << std::vector<float>(320, 0.0f);
    QTest::newRow("noise-like, low confidence") << tone(7000.0, 16000, 320, 0.5f);
}

void TestVoiceActivityDetector::failingBlockRestartsTheCount()
{
    QFETCH(std::vector<float>, breaker);
    VoiceActivityDetector detector;
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    detector.processAudio(voiceLike(16000, 320), 0.0, 16000);
    detector.processAudio(voiceLike(16000, 320), 0.0, 16000);
    detector.processAudio(breaker, 0.0, 16000);
    detector.processAudio(voiceLike(16000, 320), 0.0, 16000);
    detector.processAudio(voiceLike(16000, 320), 0.0, 16000);
    QCOMPARE(events.count(), 0);
    detector.processAudio(voiceLike(16000, 320), 0.0, 16000);
    QCOMPARE(events.count(), 1);
}

void TestVoiceActivityDetector::ignoredBlocksLeaveNoTrace()
{
    VoiceActivityDetector detector;
    QSignalSpy metrics(&detector, &VoiceActivityDetector::metricsUpdated);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    detector.processAudio(voiceLike(16000, 1600), 0.0, 16000);
    detector.processAudio(voiceLike(16000, 1600), 0.0, 16000);

    detector.processAudio({}, 0.0, 16000);
    detector.processAudio(voiceLike(16000, 1600), 0.0, 0); // a block without a rate
    detector.setEnabled(false);
    QVERIFY(!detector.isEnabled());
    detector.processAudio(voiceLike(16000, 1600), 0.0, 16000);
    QCOMPARE(metrics.count(), 2);
    QCOMPARE(events.count(), 0);

    detector.setEnabled(true);
    detector.processAudio(voiceLike(16000, 1600), 0.0, 16000);
    QCOMPARE(events.count(), 1); // the run of qualifying blocks was not broken either
    const auto event = events.first().first().value<VoiceDetectionEvent>();
    QCOMPARE(event.timestamp, 0.3); // three 100 ms blocks on the audio clock
    QCOMPARE(event.audioSnippet.size(), 4800);
}

void TestVoiceActivityDetector::eventCarriesTheTriggeringBlock()
{
    VoiceActivityDetector detector;
    detector.setSource(VoiceSource::Investigator);
    QSignalSpy metrics(&detector, &VoiceActivityDetector::metricsUpdated);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    detector.processAudio(voiceLike(16000, 800), 88.4e6, 16000);
    detector.processAudio(voiceLike(16000, 800), 94.6e6, 16000);
    const double before = steadyNow();
    detector.processAudio(tone(16000 / 16.0, 16000, 400, 0.3f), 101.2e6, 16000);
    const double after = steadyNow();

    QCOMPARE(events.count(), 1);
    const auto event = events.first().first().value<VoiceDetectionEvent>();
    const QList<QVariant> last = metrics.last();
    QCOMPARE(event.timestamp, 0.125);
    QCOMPARE(event.freqHz, 101.2e6);
    QCOMPARE(event.energyDb, last.at(0).toFloat());
    QCOMPARE(event.zcr, last.at(1).toFloat());
    QCOMPARE(event.spectralFlatness, last.at(2).toFloat());
    QCOMPARE(event.confidence, last.at(3).toFloat());
    QCOMPARE(event.source, VoiceSource::Investigator);
    QVERIFY(event.steadyTimeSec >= before && event.steadyTimeSec <= after);
    QCOMPARE(event.audioSnippet.size(), 2000);
}

void TestVoiceActivityDetector::snippetAt16kIsTheRawAudio()
{
    // At 16 kHz nothing is converted: the snippet is the newest audio, sample for sample.
    VoiceActivityDetector detector;
    detector.setMinDurationMs(20);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    std::vector<float> all;
    for (int block = 0; block < 130; ++block) { // 2.6 s in 20 ms blocks
        const std::vector<float> samples = voiceLike(16000, 320, all.size());
        all.insert(all.end(), samples.begin(), samples.end());
        detector.processAudio(samples, 0.0, 16000);
    }
    QCOMPARE(events.count(), 130);
    const auto early = events.at(9).first().value<VoiceDetectionEvent>();
    QCOMPARE(early.audioSnippet, QVector<float>(all.begin(), all.begin() + 3200));
    const auto late = events.last().first().value<VoiceDetectionEvent>();
    QCOMPARE(late.audioSnippet, QVector<float>(all.end() - 32000, all.end()));
}

void TestVoiceActivityDetector::snippetIsTwoSecondsAt16k_data()
{
    QTest::addColumn<std::uint32_t>("rate");
    QTest::addColumn<bool>("announced"); // setSampleRate called, as the window does per profile
    for (std::uint32_t rate : {16000u, 48000u, 44100u, 22050u}) {
        QTest::addRow("%u Hz, rate set", rate) << rate << true;
        QTest::addRow("%u Hz, rate only in the blocks", rate) << rate << false;
    }
}

void TestVoiceActivityDetector::snippetIsTwoSecondsAt16k()
{
    QFETCH(std::uint32_t, rate);
    QFETCH(bool, announced);
    VoiceActivityDetector detector;
    if (announced)
        detector.setSampleRate(rate);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    const std::size_t blockSize = rate / 50;
    std::size_t fed = 0;
    while (fed < 3 * rate) { // three seconds
        detector.processAudio(voiceLike(rate, blockSize, fed), 0.0, rate);
        fed += blockSize;
    }
    QCOMPARE(detector.sampleRate(), rate);
    QCOMPARE(detector.snippetLength(), std::size_t(rate) * 2);
    QVERIFY(events.count() >= 40);
    QCOMPARE(events.last().first().value<VoiceDetectionEvent>().audioSnippet.size(), 32000);
    // One and a half seconds in (the 25th event), the snippet holds them all, at 16 kHz
    // (rates that do not divide evenly may round one sample away).
    const auto early = events.at(24).first().value<VoiceDetectionEvent>().audioSnippet.size();
    QVERIFY2(qAbs(early - 24000) <= 1, qPrintable(QString::number(early)));
}

void TestVoiceActivityDetector::snippetKeepsPitchAndLevel()
{
    // A 1 kHz tone at 48 kHz must stay a 1 kHz tone at 16 kHz, not sound three times lower.
    VoiceActivityDetector detector;
    detector.setEnergyThreshold(-60.0f);
    detector.setConfidenceThreshold(0.0f);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    for (std::size_t fed = 0; fed < 48000 * 3; fed += 960)
        detector.processAudio(tone(1000.0, 48000, 960, 0.5f, fed), 0.0, 48000);
    QVERIFY(!events.isEmpty());
    const QVector<float> snippet = events.last().first().value<VoiceDetectionEvent>().audioSnippet;
    QCOMPARE(snippet.size(), 32000);
    // The converter's edges aside, pitch and level are those of the input.
    const QVector<float> middle = snippet.mid(1000, 30000);
    QVERIFY2(qAbs(measuredPitch(middle, 16000.0) - 1000.0) < 2.0,
             qPrintable(QString::number(measuredPitch(middle, 16000.0))));
    QVERIFY2(qAbs(rms(middle) - 0.5 / std::sqrt(2.0)) < 0.01, qPrintable(QString::number(rms(middle))));
}

void TestVoiceActivityDetector::snippetMatchesAOneShotConversion_data()
{
    // The detector converts only the audio that arrived since its last event; the pieces
    // must join into the same signal as converting everything at once.
    QTest::addColumn<std::uint32_t>("rate");
    QTest::addColumn<bool>("gap"); // seconds without an event, so unconverted audio was dropped
    QTest::newRow("48 kHz, events all along") << 48000u << false;
    QTest::newRow("48 kHz, after a quiet gap") << 48000u << true;
    QTest::newRow("44.1 kHz, events all along") << 44100u << false;
    QTest::newRow("44.1 kHz, after a quiet gap") << 44100u << true;
}

void TestVoiceActivityDetector::snippetMatchesAOneShotConversion()
{
    QFETCH(std::uint32_t, rate);
    QFETCH(bool, gap);
    VoiceActivityDetector detector;
    detector.setConfidenceThreshold(0.0f); // only the energy gate decides
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    std::vector<float> all;
    std::size_t restartAt = 0; // the first input sample the converter has seen since its last restart
    std::size_t lastEventAt = 0; // input samples up to the last event
    auto feed = [&](double seconds, float amplitude, bool afterGap) {
        const std::size_t block = rate / 100 + 7; // odd sizes, like the demodulator's
        for (std::size_t end = all.size() + std::size_t(seconds * rate); all.size() < end;) {
            const std::vector<float> samples = programme(rate, block, all.size(), amplitude);
            all.insert(all.end(), samples.begin(), samples.end());
            const int before = events.count();
            detector.processAudio(samples, 0.0, rate);
            if (events.count() > before) {
                lastEventAt = all.size();
                if (afterGap && restartAt == 0)
                    restartAt = all.size() - 2 * rate; // the whole buffer, converted afresh
            }
        }
    };
    feed(1.5, 0.5f, false);
    if (gap)
        feed(3.0, 0.001f, false); // below the energy gate: no events, nothing converted
    feed(1.7, 0.5f, gap);
    QVERIFY(events.count() > 20);
    QCOMPARE(restartAt > 0, gap);

    const QVector<float> snippet = events.last().first().value<VoiceDetectionEvent>().audioSnippet;
    QCOMPARE(snippet.size(), 32000);
    const std::vector<float> expected =
        convertInOneGo(std::vector<float>(all.begin() + restartAt, all.begin() + lastEventAt), rate);
    // Both end at the newest input; their lengths may differ by a rounded sample.
    double best = 1e9;
    for (int shift = -1; shift <= 1; ++shift) {
        double worst = 0.0;
        for (qsizetype i = 100; i < 32000 - 1; ++i)
            worst = std::max(worst, double(std::fabs(snippet[i] - expected[expected.size() - 32000 + i + shift])));
        best = std::min(best, worst);
    }
    QVERIFY2(best < 1e-4, qPrintable(QString::number(best)));
}

void TestVoiceActivityDetector::rateChangeStartsTheSnippetAfresh()
{
    // Audio of the old rate cannot share a snippet with the new: it would play at the wrong speed.
    VoiceActivityDetector detector;
    detector.setMinDurationMs(20);
    detector.setConfidenceThreshold(0.0f);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    for (int block = 0; block < 50; ++block)
        detector.processAudio(voiceLike(16000, 320, block * 320), 0.0, 16000);
    for (int block = 0; block < 25; ++block)
        detector.processAudio(tone(1200.0, 48000, 960, 0.5f, block * 960), 0.0, 48000);
    const QVector<float> snippet = events.last().first().value<VoiceDetectionEvent>().audioSnippet;
    QCOMPARE(snippet.size(), 8000); // the half second since the change
    QVERIFY(qAbs(measuredPitch(snippet.mid(500, 7000), 16000.0) - 1200.0) < 5.0);
    QCOMPARE(events.last().first().value<VoiceDetectionEvent>().timestamp, 1.5);
}

void TestVoiceActivityDetector::nonFiniteSamplesCountAsSilence_data()
{
    QTest::addColumn<float>("bad");
    QTest::addColumn<std::uint32_t>("rate");
    for (std::uint32_t rate : {16000u, 48000u}) {
        QTest::addRow("NaN, %u Hz", rate) << std::numeric_limits<float>::quiet_NaN() << rate;
        QTest::addRow("+Inf, %u Hz", rate) << std::numeric_limits<float>::infinity() << rate;
        QTest::addRow("-Inf, %u Hz", rate) << -std::numeric_limits<float>::infinity() << rate;
    }
}

void TestVoiceActivityDetector::nonFiniteSamplesCountAsSilence()
{
    // A faulty source (a broken driver, a division by zero upstream) delivers NaN or
    // infinite samples. They must neither pass the gates as NaN measures nor reach the
    // snippet, its rate converter's memory or the model.
    QFETCH(float, bad);
    QFETCH(std::uint32_t, rate);
    LogCapture log;
    VoiceActivityDetector detector;
    QSignalSpy metrics(&detector, &VoiceActivityDetector::metricsUpdated);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    const std::size_t blockSize = rate / 50;
    std::size_t at = 0;

    for (int block = 0; block < 3; ++block, at += blockSize) {
        std::vector<float> samples = voiceLike(rate, blockSize, at);
        for (std::size_t i = 0; i < samples.size(); i += 7)
            samples[i] = bad;
        detector.processAudio(samples, 0.0, rate);
    }
    detector.processAudio(std::vector<float>(blockSize, bad), 0.0, rate); // all bad: silence
    QCOMPARE(metrics.count(), 4);
    for (const QList<QVariant> &m : metrics)
        for (const QVariant &value : m)
            QVERIFY(std::isfinite(value.toFloat()));
    const QList<QVariant> silent = metrics.last();
    QCOMPARE(silent.at(0).toFloat(), -120.0f);
    QCOMPARE(silent.at(3).toFloat(), 0.0f);
    QCOMPARE(log.count(QStringLiteral("VoiceActivityDetector: We replaced")), 1); // once per faulty stretch

    events.clear();
    for (int block = 0; block < 3; ++block, at += blockSize)
        detector.processAudio(voiceLike(rate, blockSize, at), 0.0, rate);
    QCOMPARE(events.count(), 1); // the silenced block broke the run; good blocks start a new one
    const auto event = events.first().first().value<VoiceDetectionEvent>();
    QVERIFY(!event.audioSnippet.isEmpty());
    QVERIFY(allFinite(event.audioSnippet.constData(), std::size_t(event.audioSnippet.size())));
}

QTEST_GUILESS_MAIN(TestVoiceActivityDetector)
#include "tst_voiceactivitydetector.moc"
