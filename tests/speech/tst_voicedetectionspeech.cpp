/*
 * Checks the voice activity detector on synthetic speech against noise of the same loudness.
 * initTestCase must run first: it has espeak-ng speak a fixed phrase into a temporary directory,
 * and sox convert that phrase to raw mono 32-bit floats at 16 and 48 kHz, padded with silence.
 * speechAt reads those files back. Each row feeds the phrase, white noise and brown noise at the
 * phrase's RMS through runDetector in blocks of the row's size, then checks that speech raises
 * events and that neither noise raises any.
 */
#include "speech/VoiceActivityDetector.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <random>
#include <vector>

using namespace vesk::halvane;

namespace {

const QString kPhrase = QStringLiteral("Is anybody here with us tonight? Tell us your name, and knock twice.");

struct Outcome
{
    int blocks = 0;
    // Counted from metricsUpdated when energy and confidence both reach the thresholds that the
    // detector reports at that moment.
    int qualifying = 0; // blocks past both gates
    int events = 0;
    qsizetype longestSnippet = 0;
};

// Each call builds a new detector, so nothing carries over between the speech run and the noise
// runs. The last block may be short: 100 samples in blocks of 27 give 27, 27, 27 and 19.
Outcome runDetector(const std::vector<float> &audio, std::uint32_t rate, std::size_t blockSize)
{
    VoiceActivityDetector detector;
    detector.setSampleRate(rate);
    Outcome outcome;
    QObject::connect(&detector, &VoiceActivityDetector::metricsUpdated,
                     [&](float energy, float, float, float confidence) {
                         ++outcome.blocks;
                         outcome.qualifying += energy >= detector.energyThreshold()
                                                       && confidence >= detector.confidenceThreshold() ? 1 : 0;
                     });
    QObject::connect(&detector, &VoiceActivityDetector::voiceDetected, [&](const VoiceDetectionEvent &event) {
        ++outcome.events;
        outcome.longestSnippet = std::max(outcome.longestSnippet, event.audioSnippet.size());
    });
    for (std::size_t at = 0; at < audio.size(); at += blockSize) {
        const std::size_t end = std::min(audio.size(), at + blockSize);
        detector.processAudio(std::vector<float>(audio.begin() + at, audio.begin() + end), 100.0e6, rate);
    }
    return outcome;
}

double rms(const std::vector<float> &audio)
{
    double sum = 0.0;
    for (float s : audio)
        sum += double(s) * s;
    // An empty vector would give 0/0, so speechFiresMoreThanNoise checks that the phrase is over
    // three seconds long before calling this.
    return std::sqrt(sum / audio.size());
}

// Steady white noise at the given RMS: what a receiver hears between stations.
std::vector<float> whiteNoise(std::size_t count, double level)
{
    // The fixed seed gives every run the same noise, so the event counts repeat from run to run.
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, float(level));
    std::vector<float> noise(count);
    for (float &s : noise)
        s = normal(random);
    return noise;
}

// Brown (integrated) noise at the given RMS: rumble with few zero crossings.
std::vector<float> brownNoise(std::size_t count, double level)
{
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> noise(count);
    float state = 0.0f;
    for (float &s : noise) {
        // A leaky integrator with a pole at 0.995, so its raw level grows well above one; the
        // rescale below brings its RMS back to level.
        state = 0.995f * state + normal(random);
        s = state;
    }
    const double scale = level / rms(noise);
    for (float &s : noise)
        s = float(s * scale);
    return noise;
}

} // namespace

class TestVoiceDetectionSpeech : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void speechFiresMoreThanNoise_data();
    void speechFiresMoreThanNoise();

private:
    std::vector<float> speechAt(std::uint32_t rate) const;

    // Holds phrase.wav, phrase16000.f32 and phrase48000.f32 for as long as the test object lives.
    QTemporaryDir m_dir;
};

void TestVoiceDetectionSpeech::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    QVERIFY2(!espeak.isEmpty() && !sox.isEmpty(), "espeak-ng and sox are needed (scripts/setup installs them)");

    const QString wav = m_dir.filePath(QStringLiteral("phrase.wav"));
    QCOMPARE(QProcess::execute(espeak, {QStringLiteral("-w"), wav, kPhrase}), 0);
    for (const char *rate : {"16000", "48000"}) {
        // Half a second of silence either side, as a phrase between pauses.
        QCOMPARE(QProcess::execute(sox, {wav, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-r"),
                                         QLatin1String(rate), QStringLiteral("-c"), QStringLiteral("1"),
                                         m_dir.filePath(QStringLiteral("phrase%1.f32").arg(QLatin1String(rate))),
                                         QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("0.5")}),
                 0);
    }
}

std::vector<float> TestVoiceDetectionSpeech::speechAt(std::uint32_t rate) const
{
    // The name is built from the rate in the same way as in initTestCase. A rate without a file
    // gives an empty vector, which then fails the length check.
    QFile file(m_dir.filePath(QStringLiteral("phrase%1.f32").arg(rate)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Integer division drops any trailing bytes that do not make up a whole float.
    std::vector<float> audio(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(audio.data(), bytes.constData(), audio.size() * sizeof(float));
    return audio;
}

void TestVoiceDetectionSpeech::speechFiresMoreThanNoise_data()
{
    QTest::addColumn<std::uint32_t>("rate");
    QTest::addColumn<std::size_t>("blockSize");
    // 20 ms blocks, as a microphone delivers them; and the few samples one 4096-sample IQ
    // read at 2.4 MS/s demodulates to, as the sweep delivers them.
    QTest::newRow("16 kHz, 20 ms blocks") << 16000u << std::size_t(320);
    // 4096 IQ samples × 16000 / 2.4e6 = 27.3, so 27 audio samples; at 48 kHz the same read gives
    // 81.9, so 81.
    QTest::newRow("16 kHz, sweep blocks (27)") << 16000u << std::size_t(27);
    QTest::newRow("48 kHz, 20 ms blocks") << 48000u << std::size_t(960);
    QTest::newRow("48 kHz, sweep blocks (81)") << 48000u << std::size_t(81);
}

void TestVoiceDetectionSpeech::speechFiresMoreThanNoise()
{
    QFETCH(std::uint32_t, rate);
    QFETCH(std::size_t, blockSize);
    const std::vector<float> speech = speechAt(rate);
    // More than three seconds: over 48000 samples at 16 kHz and over 144000 at 48 kHz.
    QVERIFY(speech.size() > rate * 3);
    const double level = rms(speech);

    const Outcome voice = runDetector(speech, rate, blockSize);
    const Outcome white = runDetector(whiteNoise(speech.size(), level), rate, blockSize);
    const Outcome brown = runDetector(brownNoise(speech.size(), level), rate, blockSize);
    auto line = [](const char *what, const Outcome &o) {
        return QStringLiteral("%1: %2 events, %3 of %4 blocks past both gates")
            .arg(QLatin1String(what)).arg(o.events).arg(o.qualifying).arg(o.blocks);
    };
    // Taken relative to a full scale of 1.0, so an RMS of 0.1 shows as −20 dBFS.
    qInfo().noquote() << QStringLiteral("%1 s at %2 Hz, RMS %3 dBFS").arg(double(speech.size()) / rate, 0, 'f', 2)
                             .arg(rate).arg(20.0 * std::log10(level), 0, 'f', 1);
    qInfo().noquote() << line("speech", voice);
    qInfo().noquote() << line("white noise", white);
    qInfo().noquote() << line("brown noise", brown);

    QVERIFY(voice.events >= 1);
    QVERIFY(white.events < voice.events);
    QVERIFY(brown.events < voice.events);
    // One episode per stretch of the phrase, never longer than the cap and its pre- and post-roll.
    QVERIFY(voice.longestSnippet <= qsizetype((10.0 + 0.2 + 0.2) * 16000));
    // Noise may raise no event at all, which also makes the two comparisons above hold whenever
    // speech fires.
    QVERIFY(white.events == 0 && brown.events == 0);
}

QTEST_GUILESS_MAIN(TestVoiceDetectionSpeech)
#include "tst_voicedetectionspeech.moc"
