// The Session Review window plays a snippet and the sweep recording through the program's
// audio output into a private PulseAudio null sink, and shows where it is on the plot.
#include "app/ReviewAudioPlayer.h"
#include "app/SessionReviewWindow.h"
#include "audio/AudioOutputManager.h"
#include "tests/app/ReviewSessionFixture.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/WidgetLookup.h"
#include "widgets/SessionTimelinePlot.h"

#include <QLabel>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::PulseAudioSimulation;

// Each private slot is run by Qt Test in declaration order. init and cleanup run around every test
// function, so each test gets its own temporary folder, fixture session and window, while the
// PulseAudio simulation is shared by all of them.
class SessionReviewPlaybackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void snippetIsHeardAndEndsByItself();
    void sweepPlaysFromTheChosenMomentUntilStopped();
    void unreadableRecordingIsSaid();

private:
    // Looks the plot up by object name on every call, so each check reads the position the window
    // is drawing right now.
    SessionTimelinePlot *plot() const { return child<SessionTimelinePlot>(*m_window, QStringLiteral("reviewPlot")); }

    // Started once in initTestCase and stopped in cleanupTestCase, so all three tests play into
    // the same private sink.
    PulseAudioSimulation m_pulse;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<RecordedSession> m_session;
    std::unique_ptr<SessionReviewWindow> m_window;
};

void SessionReviewPlaybackTest::initTestCase()
{
    // A failed check here skips every test, and the simulation's own error text is shown as the
    // reason.
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
}

void SessionReviewPlaybackTest::cleanupTestCase()
{
    m_pulse.stop();
}

void SessionReviewPlaybackTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The fixture writes its files, including the sweep WAV, under the temporary folder's path,
    // which must outlive the session and the window.
    m_session = test::reviewFixture(m_dir->path());
    m_window = std::make_unique<SessionReviewWindow>();
    m_window->show();
    m_window->showSession(m_session);
}

void SessionReviewPlaybackTest::cleanup()
{
    // The window goes first, so it and its player are destroyed while the fixture's folder still
    // exists.
    m_window.reset();
    m_dir.reset();
}

void SessionReviewPlaybackTest::snippetIsHeardAndEndsByItself()
{
    QVERIFY2(m_pulse.startRecording(), qPrintable(m_pulse.errorString()));
    // Playback starts only once a tenth of a second of samples (kSampleRate / 10) has arrived, so
    // the recording is known to be running before any tone can be played.
    QTRY_VERIFY_WITH_TIMEOUT(m_pulse.recordedSamples().size() >= PulseAudioSimulation::kSampleRate / 10, 10000);
    auto *play = child<QPushButton>(*m_window, QStringLiteral("reviewPlaySnippet"));
    // The snippet button is only enabled while an event row is selected.
    QVERIFY(!play->isEnabled()); // nothing selected yet
    child<QTableView>(*m_window, QStringLiteral("reviewEventTable"))->selectRow(0);
    QVERIFY(play->isEnabled());
    // The spy is connected before the click, so a stopped signal emitted at any point during
    // playback is counted.
    QSignalSpy stopped(m_window->player(), &ReviewAudioPlayer::stopped);
    play->click();
    QVERIFY(m_window->player()->isPlaying());
    QVERIFY(child<QPushButton>(*m_window, QStringLiteral("reviewStop"))->isEnabled());
    // QTRY_VERIFY polls with Qt Test's default timeout, and together with the next line it
    // requires the marker to sit between 5.1 and 6.1 s.
    QTRY_VERIFY(plot()->playPosition() > 5.1); // the snippet's event is at 5 s
    QVERIFY(plot()->playPosition() < 6.1);
    // The snippet must end without Stop being pressed; stopped is awaited for up to 10 s.
    QVERIFY(stopped.wait(10000));
    // A play position of -1.0 means the plot shows no marker.
    QCOMPARE(plot()->playPosition(), -1.0);
    // Then the tail of the snippet has to pass the sink.
    const std::size_t heard = m_pulse.recordedSamples().size();
    QTRY_VERIFY_WITH_TIMEOUT(m_pulse.recordedSamples().size() >= heard + PulseAudioSimulation::kSampleRate / 2, 10000);
    m_pulse.stopRecording();
    const auto tone = test::measureTone(m_pulse.recordedSamples(), PulseAudioSimulation::kSampleRate);
    // The recorded tone must be 440 Hz within 10 Hz and last 1 s within 0.15 s, so a wrong rate or
    // a cut-off tail fails here.
    QVERIFY2(std::abs(tone.frequencyHz - 440.0) < 10.0, qPrintable(QString::number(tone.frequencyHz)));
    QVERIFY2(std::abs(tone.seconds - 1.0) < 0.15, qPrintable(QString::number(tone.seconds)));
}

void SessionReviewPlaybackTest::sweepPlaysFromTheChosenMomentUntilStopped()
{
    QSignalSpy started(m_window->player(), &ReviewAudioPlayer::started);
    QSignalSpy stopped(m_window->player(), &ReviewAudioPlayer::stopped);
    // started must already have been emitted when playSweepFrom returns, because its count is
    // checked without waiting.
    QVERIFY(m_window->playSweepFrom(30.0));
    QCOMPARE(started.size(), 1);
    // The position must pass 30.2 s, which shows that playback began at the requested 30 s rather
    // than at the start of the file.
    QTRY_VERIFY(plot()->playPosition() > 30.2);
    QVERIFY(plot()->playPosition() < 31.5);
    child<QPushButton>(*m_window, QStringLiteral("reviewStop"))->click();
    // Clicking Stop emits stopped synchronously, before the click returns.
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!m_window->player()->isPlaying());
    QCOMPARE(plot()->playPosition(), -1.0);
    QVERIFY(m_window->player()->output()->ringBuffer()->isEmpty()); // nothing left to play later
}

void SessionReviewPlaybackTest::unreadableRecordingIsSaid()
{
    // Cutting the sweep recording to 20 bytes leaves it shorter than the standard 44-byte RIFF WAV
    // header, so it cannot be parsed.
    QFile::resize(m_session->sweepWavPath, 20);
    QSignalSpy failed(m_window->player(), &ReviewAudioPlayer::failed);
    // The failure is reported synchronously: playSweepFrom returns false and failed has already
    // been emitted once.
    QVERIFY(!m_window->playSweepFrom(0.0));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(child<QLabel>(*m_window, QStringLiteral("reviewStatus"))->text(),
             QStringLiteral("We could not play audio_sweep.wav: it is not a WAV file we can read"));
}

QTEST_MAIN(SessionReviewPlaybackTest)
#include "tst_sessionreview_playback.moc"
