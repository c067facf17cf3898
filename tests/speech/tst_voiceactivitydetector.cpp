// The voice detector at its own level: which programmes are voices (a table of classes from
// the labelled corpus), how a visit, a held station and a question become events, and the
// block measures shown on the meters.
#include "speech/VoiceActivityDetector.h"
#include "speech/VoiceDecimator.h"
#include "speech/VoiceMeasures.h"
#include "tests/speech/VoiceCorpus.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace vesk::halvane;
using namespace vesk::halvane::voicecorpus;

namespace {

constexpr std::size_t kSweepBlock = 81; // the audio of one sweep read at 48 kHz

std::vector<float> tone(double hz, std::uint32_t rate, std::size_t count, float amplitude = 0.5f,
                        std::size_t offset = 0)
{
    std::vector<float> block(count);
    for (std::size_t i = 0; i < count; ++i)
        block[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * double(i + offset) / rate));
    return block;
}

struct Heard
{
    QList<VoiceDetectionEvent> events;
    void listen(VoiceActivityDetector &detector)
    {
        QObject::connect(&detector, &VoiceActivityDetector::voiceDetected,
                         [this](const VoiceDetectionEvent &e) { events.append(e); });
    }
};

// Feeds audio in blocks of `block` samples, all heard on freqHz.
void feed(VoiceActivityDetector &detector, const std::vector<float> &audio, std::size_t from, std::size_t to,
          double freqHz, std::uint32_t rate, std::size_t block = kSweepBlock)
{
    for (std::size_t at = from; at < to; at += block)
        detector.processAudio(std::vector<float>(audio.begin() + std::ptrdiff_t(at),
                                                 audio.begin() + std::ptrdiff_t(std::min(to, at + block))),
                              freqHz, rate);
}

// Sweeps `visits` visits of `dwellMs` over a programme at 48 kHz, each on a step of its own;
// returns how many visits were flagged (had an event).
int flaggedVisits(const Programme &programme, int dwellMs, int visits, int *onAirVisits = nullptr,
                  int *onAirFlagged = nullptr)
{
    VoiceActivityDetector detector;
    Heard heard;
    heard.listen(detector);
    const std::size_t length = std::size_t(kRadioRate) * std::size_t(dwellMs) / 1000u;
    std::vector<int> eventsPerVisit(std::size_t(visits), 0);
    for (int k = 0; k < visits; ++k) {
        const qsizetype before = heard.events.size();
        feed(detector, programme.audio, std::size_t(k) * length, std::size_t(k + 1) * length, 88.1e6 + k * 2e5,
             kRadioRate);
        // The step change that begins a visit ends the visit before.
        if (k > 0)
            eventsPerVisit[std::size_t(k - 1)] += int(heard.events.size() - before);
    }
    const qsizetype before = heard.events.size();
    detector.processAudio(std::vector<float>(kSweepBlock, 0.0f), 50e6, kRadioRate);
    eventsPerVisit.back() += int(heard.events.size() - before);
    int flagged = 0;
    for (int k = 0; k < visits; ++k) {
        flagged += eventsPerVisit[std::size_t(k)] > 0 ? 1 : 0;
        if (onAirVisits && programme.speech) {
            std::size_t on = 0;
            const std::size_t frames = std::size_t(dwellMs) / 10;
            for (std::size_t f = std::size_t(k) * frames; f < std::size_t(k + 1) * frames; ++f)
                on += f < programme.onAir.size() && programme.onAir[f] ? 1 : 0;
            if (on * 2 >= frames) {
                ++*onAirVisits;
                *onAirFlagged += eventsPerVisit[std::size_t(k)] > 0 ? 1 : 0;
            }
        }
    }
    return flagged;
}

const Programme *findProgramme(const std::vector<Programme> &all, const QString &name)
{
    for (const Programme &p : all)
        if (p.name == name)
            return &p;
    return nullptr;
}

// A steady sound of harmonic series: `series` holds each series' fundamental; every series has
// `harmonics` harmonics at 1/n amplitude. Then white noise at `snrDb` below it (none at 99 dB).
// 12 s at kRadioRate, at the chain's level.
Programme harmonicSound(const std::vector<double> &series, int harmonics, double snrDb)
{
    Programme p;
    p.className = QStringLiteral("not a voice");
    const std::size_t length = std::size_t(kRadioRate) * 12;
    p.audio.assign(length, 0.0f);
    for (std::size_t i = 0; i < length; ++i) {
        double v = 0.0;
        for (double f : series)
            for (int n = 1; n <= harmonics; ++n)
                v += std::sin(2.0 * M_PI * f * n * double(i) / kRadioRate + 0.7 * n) / n;
        p.audio[i] = float(v);
    }
    double power = 0.0;
    for (float v : p.audio)
        power += double(v) * v;
    const double rms = std::sqrt(power / double(length));
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, float(rms * std::pow(10.0, -snrDb / 20.0)));
    const float gain = float(0.1 / rms);
    for (float &v : p.audio)
        v = gain * (v + (snrDb < 99.0 ? noise(random) : 0.0f));
    p.onAir.assign(length / 480 + 1, false);
    return p;
}

double overlap(double a0, double a1, double b0, double b1)
{
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

} // namespace

class TestVoiceActivityDetector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void notVoices_data();
    void notVoices();
    void soundsOutsideTheVoiceRange_data();
    void soundsOutsideTheVoiceRange();
    void voices_data();
    void voices();
    void oneVisitIsOneEvent();
    void heldTalkIsCappedIntoEpisodes();
    void questionsAreOneEventEach();
    void blockSplitDoesNotMatter();
    void decimatorKeepsPitchAndLevel_data();
    void decimatorKeepsPitchAndLevel();
    void settersClampAndDerive();
    void ignoredBlocksLeaveNoTrace();
    void measuresOfDegenerateBlocks_data();
    void measuresOfDegenerateBlocks();
    void measuresOfKnownBlocks();
    void confidenceWeights_data();
    void confidenceWeights();
    void nonFiniteSamplesCountAsSilence_data();
    void nonFiniteSamplesCountAsSilence();

private:
    QTemporaryDir m_dir;
    std::vector<Programme> m_notSpeech;
    std::vector<Programme> m_speech;
};

void TestVoiceActivityDetector::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_notSpeech = nonSpeechProgrammes(12.0);
    m_speech = syntheticSpeech(m_dir.path(), kRadioRate);
    QVERIFY2(!m_speech.empty(), "espeak-ng is needed (scripts/setup installs it)");
    for (Programme &p : realSpeech(kRadioRate))
        m_speech.push_back(std::move(p));
}

void TestVoiceActivityDetector::notVoices_data()
{
    QTest::addColumn<QString>("programme");
    QTest::addColumn<int>("dwellMs");
    QTest::addColumn<int>("allowed");
    for (const char *name : {"tone 1000 Hz", "tone 440 Hz", "two-tone 697+1209 Hz", "two-tone 350+440 Hz", "chords",
                             "melody G3-C5 with vibrato", "melody C4-E5 with vibrato", "warble 600-1400 Hz",
                             "empty step", "hiss", "noise bursts", "bare carrier", "clicks and seams"}) {
        for (int dwell : {30, 300}) {
            // Dense clicks on level steps, a pair of them 8-13 ms apart, pass for two periods
            // of a low voice now and then: one of these 40 visits is half a false visit in ten
            // minutes of sweep with this programme on one step.
            const int allowed = dwell == 300 && QByteArray(name) == "clicks and seams" ? 1 : 0;
            QTest::addRow("%s, %d ms visits", name, dwell) << QString::fromLatin1(name) << dwell << allowed;
        }
    }
}

void TestVoiceActivityDetector::notVoices()
{
    QFETCH(QString, programme);
    QFETCH(int, dwellMs);
    QFETCH(int, allowed);
    const Programme *p = findProgramme(m_notSpeech, programme);
    QVERIFY(p);
    const int visits = int(p->audio.size() * 1000 / kRadioRate) / dwellMs;
    const int flagged = flaggedVisits(*p, dwellMs, visits);
    QVERIFY2(flagged <= allowed, qPrintable(QStringLiteral("%1 of %2 visits").arg(flagged).arg(visits)));
}

void TestVoiceActivityDetector::soundsOutsideTheVoiceRange_data()
{
    // Periodic sounds whose period lies in the voice range only as a multiple or a fraction of
    // their true one: a chord of 4:5:6 repeats at a quarter of its root (55 Hz), so its
    // apparent pitch is an octave above that; a tone with harmonics repeats every 1 ms, so
    // every third (333 Hz) or fourth period looks like a voice's.
    QTest::addColumn<std::vector<double>>("series");
    QTest::addColumn<int>("harmonics");
    QTest::addColumn<double>("snrDb");
    QTest::addColumn<int>("dwellMs");
    QTest::newRow("chord 220+275+330 Hz, 300 ms visits") << std::vector<double>{220.0, 275.0, 330.0} << 8 << 99.0 << 300;
    // Through a channel filter's skirt a tone arrives distorted and deep in noise.
    for (int dwell : {100, 300})
        QTest::addRow("1 kHz with harmonics, SNR 3 dB, %d ms visits", dwell) << std::vector<double>{1000.0} << 3 << 3.0 << dwell;
}

void TestVoiceActivityDetector::soundsOutsideTheVoiceRange()
{
    QFETCH(std::vector<double>, series);
    QFETCH(int, harmonics);
    QFETCH(double, snrDb);
    QFETCH(int, dwellMs);
    const Programme p = harmonicSound(series, harmonics, snrDb);
    const int visits = 12000 / dwellMs;
    const int flagged = flaggedVisits(p, dwellMs, visits);
    QVERIFY2(flagged == 0, qPrintable(QStringLiteral("%1 of %2 visits").arg(flagged).arg(visits)));
}

void TestVoiceActivityDetector::voices_data()
{
    QTest::addColumn<QString>("programme");
    QTest::addColumn<double>("atLeast"); // share of visits with speech on air
    QTest::newRow("espeak, male") << QStringLiteral("espeak male") << 0.7;
    QTest::newRow("espeak, female") << QStringLiteral("espeak female") << 0.7;
    QTest::newRow("recorded: numbers") << QStringLiteral("real: numbers") << 0.5;
    QTest::newRow("recorded: librivox") << QStringLiteral("real: librivox") << 0.5;
}

void TestVoiceActivityDetector::voices()
{
    QFETCH(QString, programme);
    QFETCH(double, atLeast);
    const Programme *p = findProgramme(m_speech, programme);
    if (!p && programme.startsWith(QStringLiteral("real")))
        QSKIP("pocketsphinx's test recordings are not installed");
    QVERIFY(p);
    int onAir = 0, flagged = 0;
    const int visits = int(p->audio.size() * 1000 / kRadioRate) / 100;
    flaggedVisits(*p, 100, visits, &onAir, &flagged);
    QVERIFY(onAir > 10);
    QVERIFY2(flagged >= atLeast * onAir, qPrintable(QStringLiteral("%1 of %2").arg(flagged).arg(onAir)));
}

void TestVoiceActivityDetector::oneVisitIsOneEvent()
{
    // One 300 ms visit to a station in the middle of a phrase, between two other steps.
    const Programme *p = findProgramme(m_speech, QStringLiteral("espeak male"));
    QVERIFY(p);
    const std::size_t visit = kRadioRate * 3 / 10;
    const std::size_t from = kRadioRate / 2; // a voiced stretch of the first phrase
    VoiceActivityDetector detector;
    Heard heard;
    heard.listen(detector);
    feed(detector, std::vector<float>(visit, 0.0f), 0, visit, 88.1e6, kRadioRate);
    feed(detector, p->audio, from, from + visit, 88.3e6, kRadioRate);
    QVERIFY(heard.events.isEmpty()); // announced when the episode ends, not block by block
    feed(detector, std::vector<float>(visit, 0.0f), 0, visit, 88.5e6, kRadioRate);

    QCOMPARE(heard.events.size(), 1);
    const VoiceDetectionEvent &event = heard.events.first();
    QCOMPARE(event.freqHz, 88.3e6);
    QCOMPARE(event.source, VoiceSource::RadioSweep);
    QVERIFY(event.confidence >= 0.5f && event.confidence <= 1.0f);
    // The voice's end lies within the visit, on the audio clock.
    QVERIFY2(event.timestamp > 0.3 && event.timestamp <= 0.6 + 1e-3, qPrintable(QString::number(event.timestamp)));
    QVERIFY(event.durationSec > 0.05 && event.durationSec <= 0.3);
    // The snippet: the episode with its pre- and post-roll, from this step only, at 16 kHz,
    // followed by silence up to one second (the speech model ignores shorter audio).
    QCOMPARE(event.audioSnippet.size(), qsizetype(16000));
    qsizetype sounding = 0;
    float peak = 0.0f;
    for (qsizetype i = 0; i < event.audioSnippet.size(); ++i) {
        peak = std::max(peak, std::fabs(event.audioSnippet[i]));
        sounding = event.audioSnippet[i] != 0.0f ? i + 1 : sounding;
    }
    QVERIFY(peak > 0.05f);
    QVERIFY2(sounding >= qsizetype(event.durationSec * 16000.0) && sounding <= 4800 + 16,
             qPrintable(QString::number(sounding)));
}

void TestVoiceActivityDetector::heldTalkIsCappedIntoEpisodes()
{
    // A held station talking without a pause for 12 s: events keep coming, one per cap.
    const Programme *p = findProgramme(m_speech, QStringLiteral("espeak slow"));
    QVERIFY(p);
    std::vector<float> talk;
    for (std::size_t i = 0; i < p->audio.size() && talk.size() < 12 * kRadioRate; ++i)
        if (p->onAir[i / (kRadioRate / 100)])
            talk.push_back(p->audio[i]); // the pauses between phrases cut out
    QVERIFY(talk.size() >= 10 * kRadioRate);
    VoiceActivityDetector detector;
    detector.setMaxEpisodeMs(3000);
    detector.setEpisodeGapMs(1000);
    Heard heard;
    heard.listen(detector);
    feed(detector, talk, 0, talk.size(), 94.6e6, kRadioRate, 960);
    QVERIFY2(heard.events.size() >= 3, qPrintable(QString::number(heard.events.size())));
    for (const VoiceDetectionEvent &e : std::as_const(heard.events)) {
        QCOMPARE(e.freqHz, 94.6e6);
        // Closed at the first voiced frame past the cap.
        QVERIFY2(e.durationSec <= 3.0 + 0.1, qPrintable(QString::number(e.durationSec)));
        QVERIFY(e.audioSnippet.size() <= qsizetype((3.0 + 0.2 + 0.2 + 0.05) * 16000));
    }
    // Announced as the talk goes on, not only at its end.
    QVERIFY(heard.events.first().timestamp < 4.0);
}

void TestVoiceActivityDetector::questionsAreOneEventEach()
{
    // Three questions at the microphone, each of two or three phrases with short pauses
    // inside (0.2-0.4 s), 1.5 s apart.
    std::vector<std::vector<float>> phrases;
    for (const Programme &p : syntheticSpeech(m_dir.path(), kMicRate))
        for (auto &phrase : splitIntoPhrases(p.audio, kMicRate, 0.45))
            phrases.push_back(std::move(phrase));
    QVERIFY(phrases.size() >= 8);
    std::vector<float> audio(kMicRate / 2, 0.0f);
    struct Question { double start, end; };
    std::vector<Question> questions;
    const double pauses[] = {0.2, 0.4, 0.3, 0.25, 0.35};
    std::size_t next = 0;
    for (int q = 0; q < 3; ++q) {
        Question question{double(audio.size()) / kMicRate, 0.0};
        for (int part = 0; part < (q == 1 ? 3 : 2); ++part) {
            if (part > 0)
                audio.insert(audio.end(), std::size_t(pauses[(next + part) % 5] * kMicRate), 0.0f);
            for (float s : phrases[next++])
                audio.push_back(s * 0.4f);
        }
        question.end = double(audio.size()) / kMicRate;
        questions.push_back(question);
        audio.insert(audio.end(), kMicRate * 3 / 2, 0.0f);
    }

    VoiceActivityDetector detector;
    detector.setSource(VoiceSource::Investigator);
    detector.setSampleRate(kMicRate);
    Heard heard;
    heard.listen(detector);
    feed(detector, audio, 0, audio.size(), 0.0, kMicRate, 320);

    QCOMPARE(heard.events.size(), 3);
    for (int q = 0; q < 3; ++q) {
        const VoiceDetectionEvent &e = heard.events[q];
        const Question &question = questions[std::size_t(q)];
        QCOMPARE(e.source, VoiceSource::Investigator);
        QCOMPARE(e.freqHz, 0.0);
        // The event spans its question and no other.
        QVERIFY(overlap(e.timestamp - e.durationSec, e.timestamp, question.start, question.end)
                > 0.8 * (question.end - question.start));
        // The snippet reaches back before the first syllable (pre-roll) and covers the question.
        const double snippetSeconds = double(e.audioSnippet.size()) / 16000.0;
        QVERIFY2(snippetSeconds >= question.end - question.start + 0.2,
                 qPrintable(QStringLiteral("%1 s for a %2 s question").arg(snippetSeconds).arg(question.end - question.start)));
    }
}

void TestVoiceActivityDetector::blockSplitDoesNotMatter()
{
    const Programme *p = findProgramme(m_speech, QStringLiteral("espeak female"));
    QVERIFY(p);
    auto run = [&](std::size_t block) {
        VoiceActivityDetector detector;
        Heard heard;
        heard.listen(detector);
        const std::size_t visit = kRadioRate / 10;
        for (int k = 0; k < 40; ++k)
            feed(detector, p->audio, std::size_t(k) * visit, std::size_t(k + 1) * visit, 88.1e6 + (k % 3) * 2e5,
                 kRadioRate, block);
        detector.finishEpisode();
        return heard.events;
    };
    const auto small = run(kSweepBlock);
    const auto large = run(1000);
    QVERIFY(small.size() >= 10);
    QCOMPARE(large.size(), small.size());
    for (qsizetype i = 0; i < small.size(); ++i) {
        QCOMPARE(large[i].freqHz, small[i].freqHz);
        QVERIFY(qAbs(large[i].timestamp - small[i].timestamp) < 1e-9);
        QCOMPARE(large[i].confidence, small[i].confidence);
        QCOMPARE(large[i].audioSnippet, small[i].audioSnippet);
    }
}

void TestVoiceActivityDetector::decimatorKeepsPitchAndLevel_data()
{
    QTest::addColumn<double>("hz");
    QTest::addColumn<double>("gain"); // expected, at 16 kHz
    QTest::newRow("voice band, 1 kHz") << 1000.0 << 1.0;
    QTest::newRow("voice band, 4 kHz") << 4000.0 << 1.0;
    QTest::newRow("above 16 kHz's Nyquist, 11 kHz") << 11000.0 << 0.0; // would fold to 5 kHz
}

void TestVoiceActivityDetector::decimatorKeepsPitchAndLevel()
{
    // 48 kHz audio reaches the analysis and the snippet at 16 kHz through the decimator.
    QFETCH(double, hz);
    QFETCH(double, gain);
    const std::vector<float> input = tone(hz, 48000, 48000, 0.5f);
    std::vector<float> whole, pieces;
    VoiceDecimator once, split;
    once.process(input.data(), input.size(), [&](const float *s, std::size_t n) { whole.insert(whole.end(), s, s + n); });
    for (std::size_t at = 0; at < input.size(); at += 81)
        split.process(input.data() + at, std::min<std::size_t>(81, input.size() - at),
                      [&](const float *s, std::size_t n) { pieces.insert(pieces.end(), s, s + n); });
    QCOMPARE(whole.size(), std::size_t(16000));
    QCOMPARE(pieces, whole); // any block split gives the same samples
    const QVector<float> settled(whole.begin() + 100, whole.end());
    const double expectedRms = gain * 0.5 / std::sqrt(2.0);
    double sum = 0.0;
    for (float v : settled)
        sum += double(v) * v;
    const double measured = std::sqrt(sum / settled.size());
    QVERIFY2(qAbs(measured - expectedRms) < 0.01, qPrintable(QString::number(measured)));
    if (gain > 0.0) {
        int crossings = 0;
        for (qsizetype i = 1; i < settled.size(); ++i)
            crossings += (settled[i - 1] < 0.0f) != (settled[i] < 0.0f) ? 1 : 0;
        QVERIFY(qAbs(crossings / 2.0 / (settled.size() / 16000.0) - hz) < 2.0);
    }
}

void TestVoiceActivityDetector::settersClampAndDerive()
{
    VoiceActivityDetector detector;
    QCOMPARE(detector.minVoicedFrames(), 2u);
    QCOMPARE(detector.source(), VoiceSource::RadioSweep);
    QCOMPARE(detector.maxEpisodeMs(), 10000u);
    QCOMPARE(detector.episodeGapMs(), 400u);
    QVERIFY(detector.isEnabled());
    detector.setConfidenceThreshold(1.5f);
    QCOMPARE(detector.confidenceThreshold(), 1.0f);
    detector.setConfidenceThreshold(-0.2f);
    QCOMPARE(detector.confidenceThreshold(), 0.0f);
    detector.setEnergyThreshold(-70.5f);
    QCOMPARE(detector.energyThreshold(), -70.5f);
    for (const auto &[ms, frames] : {std::pair{0u, 1u}, {30u, 3u}, {100u, 10u}}) {
        detector.setMinDurationMs(ms);
        QCOMPARE(detector.minVoicedFrames(), frames);
    }
    // The microphone's questions: longer pauses inside, a longer cap; thresholds kept.
    detector.setSource(VoiceSource::Investigator);
    QCOMPARE(detector.maxEpisodeMs(), 30000u);
    QCOMPARE(detector.episodeGapMs(), 700u);
    QCOMPARE(detector.energyThreshold(), -70.5f);
    // The confidence is a share: monotone, within 0..1.
    float last = 0.0f;
    for (float score = 0.0f; score <= 1.0f; score += 0.05f) {
        const float c = VoiceActivityDetector::confidenceFor(score);
        QVERIFY(c >= last && c >= 0.0f && c <= 1.0f);
        last = c;
    }
}

void TestVoiceActivityDetector::ignoredBlocksLeaveNoTrace()
{
    VoiceActivityDetector detector;
    QSignalSpy metrics(&detector, &VoiceActivityDetector::metricsUpdated);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    detector.processAudio(tone(440.0, 16000, 1600), 0.0, 16000);
    detector.processAudio({}, 0.0, 16000);
    detector.processAudio(tone(440.0, 16000, 1600), 0.0, 0); // a block without a rate
    detector.setEnabled(false);
    QVERIFY(!detector.isEnabled());
    detector.processAudio(tone(440.0, 16000, 1600), 0.0, 16000);
    QCOMPARE(metrics.count(), 1);
    QCOMPARE(events.count(), 0);
}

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
    // infinite samples. They must neither turn the measures into NaN nor reach the snippet,
    // the rate converter's memory or the model.
    QFETCH(float, bad);
    QFETCH(std::uint32_t, rate);
    const Programme *p = findProgramme(m_speech, QStringLiteral("espeak male"));
    QVERIFY(p);
    const std::vector<float> speech = resampled(p->audio, kRadioRate, rate);
    LogCapture log;
    VoiceActivityDetector detector;
    QSignalSpy metrics(&detector, &VoiceActivityDetector::metricsUpdated);
    QSignalSpy events(&detector, &VoiceActivityDetector::voiceDetected);
    const std::size_t blockSize = rate / 50;
    std::size_t at = rate / 2;

    for (int block = 0; block < 3; ++block, at += blockSize) {
        std::vector<float> samples(speech.begin() + std::ptrdiff_t(at), speech.begin() + std::ptrdiff_t(at + blockSize));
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
    QCOMPARE(log.count(QStringLiteral("VoiceActivityDetector: We replaced")), 1); // once per faulty stretch

    feed(detector, speech, at, at + rate, 0.0, rate, blockSize);
    detector.finishEpisode();
    QVERIFY(!events.isEmpty());
    for (const QList<QVariant> &e : events) {
        const auto event = e.first().value<VoiceDetectionEvent>();
        QVERIFY(!event.audioSnippet.isEmpty());
        QVERIFY(allFinite(event.audioSnippet.constData(), std::size_t(event.audioSnippet.size())));
    }
}

QTEST_GUILESS_MAIN(TestVoiceActivityDetector)
#include "tst_voiceactivitydetector.moc"
