// A stretch of a recording listened to closely: reversed and slowed (pitch kept or lowered)
// through the review player and the program's audio output into a private PulseAudio null
// sink, and what the sink heard is checked: which tone came first, its pitch, how long.
#include "app/ReviewAudioPlayer.h"
#include "session/WavFileWriter.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tests/support/ToneAnalysis.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <vector>

using namespace vesk::halvane;
using vesk::halvane::test::PulseAudioSimulation;

namespace {

// The WAV's sample rate; with two tones of kToneSeconds each, the file holds 2 × 0.6 × 16000 =
// 19200 samples.
constexpr unsigned kRate = 16000;
constexpr double kToneSeconds = 0.6;

// 440 Hz, then 880 Hz: the order says the direction, the pitch and length say the speed.
bool writeTwoTones(const QString &path)
{
    WavFileWriter writer;
    if (!writer.open(path, false) || !writer.writeHeader(kRate))
        return false;
    std::vector<float> samples(std::size_t(2 * kToneSeconds * kRate));
    // The first 9600 samples carry 440 Hz and the last 9600 carry 880 Hz.
    const std::size_t half = samples.size() / 2;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double hz = i < half ? 440.0 : 880.0;
        // Amplitude 0.5 keeps the tones well above the 0.02 onset threshold used when the
        // recording is analysed.
        samples[i] = 0.5f * float(std::sin(2.0 * M_PI * hz * double(i) / kRate));
    }
    // A failure in either the write or finish() makes initTestCase fail.
    return writer.appendSamples(samples.data(), samples.size()) && writer.finish();
}

// Copies the half-open range [from, to) of samples.
std::vector<float> slice(const std::vector<float> &s, std::size_t from, std::size_t to)
{
    return {s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(to)};
}

} // namespace

// One simulated sink and one WAV serve every row; both are set up once, and the sink is stopped
// after the last test.
class ListeningTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void stretchIsHeardAsAsked_data();
    void stretchIsHeardAsAsked();
    void reversedPositionRunsBackwards();

private:
    PulseAudioSimulation m_pulse;
    QTemporaryDir m_dir;
    QString m_wav;
};

void ListeningTest::initTestCase()
{
    // Every test plays into this sink, so a failure here stops the run with the simulation's own
    // error text.
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    m_wav = m_dir.filePath(QStringLiteral("audio_sweep.wav"));
    QVERIFY(writeTwoTones(m_wav));
}

void ListeningTest::cleanupTestCase()
{
    m_pulse.stop();
}

void ListeningTest::stretchIsHeardAsAsked_data()
{
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<double>("speed");
    QTest::addColumn<bool>("keepPitch");
    QTest::addColumn<double>("firstHz");
    QTest::addColumn<double>("secondHz");
    QTest::newRow("forwards") << false << 1.0 << true << 440.0 << 880.0;
    QTest::newRow("reversed") << true << 1.0 << true << 880.0 << 440.0;
    QTest::newRow("half speed, pitch kept") << false << 0.5 << true << 440.0 << 880.0;
    QTest::newRow("half speed, pitch lowered") << false << 0.5 << false << 220.0 << 440.0;
    QTest::newRow("reversed at half speed, pitch lowered") << true << 0.5 << false << 440.0 << 220.0;
}

void ListeningTest::stretchIsHeardAsAsked()
{
    QFETCH(bool, reverse);
    QFETCH(double, speed);
    QFETCH(bool, keepPitch);
    QFETCH(double, firstHz);
    QFETCH(double, secondHz);
    ReviewAudioPlayer player;
    QVERIFY2(m_pulse.startRecording(), qPrintable(m_pulse.errorString()));
    // A tenth of a second of sink samples first shows the recording is flowing before playback
    // starts, so the tone's onset is captured.
    QTRY_VERIFY_WITH_TIMEOUT(m_pulse.recordedSamples().size() >= PulseAudioSimulation::kSampleRate / 10, 10000);
    ListeningSettings settings;
    settings.reverse = reverse;
    settings.speed = speed;
    settings.keepPitch = keepPitch;
    QSignalSpy started(&player, &ReviewAudioPlayer::started);
    QSignalSpy stopped(&player, &ReviewAudioPlayer::stopped);
    QElapsedTimer clock;
    clock.start();
    // The selection {0.0, 1.2} covers the whole file; 100.0 is the session time at which the file
    // begins, as the position bounds in reversedPositionRunsBackwards show.
    QVERIFY(player.playListening(m_wav, {0.0, 2 * kToneSeconds}, 100.0, settings));
    QVERIFY(started.wait(5000));
    qInfo() << "playing" << clock.elapsed() << "ms after the command"; // measured, not asserted
    QVERIFY(player.isListening());
    QVERIFY(stopped.wait(15000));
    const std::size_t heard = m_pulse.recordedSamples().size();
    // Half a second more of sink samples after the stop, so the tail of the tone is recorded
    // before analysis.
    QTRY_VERIFY_WITH_TIMEOUT(m_pulse.recordedSamples().size() >= heard + PulseAudioSimulation::kSampleRate / 2, 10000);
    m_pulse.stopRecording();

    const std::vector<float> &recorded = m_pulse.recordedSamples();
    const double rate = PulseAudioSimulation::kSampleRate;
    const auto whole = test::measureTone(recorded, rate);
    // Slower playback lengthens the sound: 1.2 s / 0.5 = 2.4 s, with 10% tolerance.
    const double expectedSeconds = 2 * kToneSeconds / speed;
    QVERIFY2(std::abs(whole.seconds - expectedSeconds) < 0.1 * expectedSeconds, qPrintable(QString::number(whole.seconds)));
    // The sounding part starts where the first sample passes the threshold.
    std::size_t onset = 0;
    // Samples at or below 0.02 count as silence before the tone.
    while (onset < recorded.size() && std::abs(recorded[onset]) <= 0.02f)
        ++onset;
    const auto length = std::size_t(whole.seconds * rate);
    // The first tone is measured over 5% to 40% of the heard length and the second over 60% to
    // 95%, clear of the onset, the switch and the end; at 2.4 s that is 0.12 to 0.96 s and 1.44 to
    // 2.28 s after onset.
    const auto first = test::measureTone(slice(recorded, onset + length / 20, onset + 2 * length / 5), rate);
    const auto second = test::measureTone(slice(recorded, onset + 3 * length / 5, onset + 19 * length / 20), rate);
    // A 3% tolerance: for a 220 Hz row anything within 6.6 Hz passes.
    QVERIFY2(std::abs(first.frequencyHz - firstHz) < 0.03 * firstHz, qPrintable(QString::number(first.frequencyHz)));
    QVERIFY2(std::abs(second.frequencyHz - secondHz) < 0.03 * secondHz, qPrintable(QString::number(second.frequencyHz)));
}

void ListeningTest::reversedPositionRunsBackwards()
{
    ReviewAudioPlayer player;
    ListeningSettings settings;
    settings.reverse = true;
    settings.loop = true;
    QSignalSpy started(&player, &ReviewAudioPlayer::started);
    // File seconds 0.2 to 1.0, which are session times 100.2 to 101.0 with the file starting at
    // 100.0.
    QVERIFY(player.playListening(m_wav, {0.2, 1.0}, 100.0, settings));
    QVERIFY(started.wait(5000));
    // Reversed from the end of the selection (session time 101.0) towards its start, and
    // round again: never outside the selection.
    QTRY_VERIFY(player.position() < 100.9);
    const double earlier = player.position();
    // Then either a further drop of 0.1 s or a jump up by more than 0.3 s, the jump being the loop
    // going back to the selection's end.
    QTRY_VERIFY(player.position() < earlier - 0.1 || player.position() > earlier + 0.3);
    // For about a second, sampled every 50 ms, the position must stay inside the selection, with
    // 1e-6 of slack for rounding.
    for (int i = 0; i < 20; ++i) {
        QVERIFY2(player.position() >= 100.2 - 1e-6 && player.position() <= 101.0 + 1e-6,
                 qPrintable(QString::number(player.position())));
        QTest::qWait(50);
    }
    QVERIFY(player.isPlaying()); // looping does not end by itself
    player.stop();
    QVERIFY(!player.isPlaying());
}

QTEST_MAIN(ListeningTest)
#include "tst_listening_e2e.moc"
