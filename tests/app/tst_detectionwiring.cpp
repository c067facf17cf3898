// What the window shows of detections, transcriptions, EMF readings and correlations: the
// engines are driven through their own signals, as the hardware and the workers drive them.
#include "common/CorrelatedEvent.h"
#include "emf/EMFCorrelator.h"
#include "emf/EMFSerialReader.h"
#include "speech/VoiceActivityDetector.h"
#include "speech/WhisperTranscriber.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/WidgetLookup.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/EMFTimelineWidget.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

// Fixed values let expected lines be written out in full: 98100000 Hz shows as "98.100 MHz",
// 0.4567 as "0.457" and 321 as "321ms".
TranscriptionResult result(double timestamp, VoiceSource source, const QString &text = QStringLiteral("hello"))
{
    TranscriptionResult r;
    r.text = text;
    r.timestamp = timestamp;
    r.freqHz = 98100000.0;
    r.vadConfidence = 0.8f;
    r.whisperProbability = 0.4567f;
    r.processingTimeMs = 321;
    r.source = source;
    return r;
}

// steady is the steady-clock time, in seconds, that the correlation tests line up with a voice
// event's steadyTimeSec.
EMFReading reading(double mG, bool spike, double steady)
{
    EMFReading r;
    r.timestamp = steady - 1000.0; // the meter's own clock starts elsewhere
    r.emfMilligauss = mG;
    r.isSpike = spike;
    r.steadyTimeSec = steady;
    return r;
}

} // namespace

class TestDetectionWiring : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a fresh window. The receiver arguments are set before the window is built so
    // that it sees them.
    void init();
    void cleanup();
    void transcriptLines_data();
    void transcriptLines();
    void vadLabelFollowsOnlyTheRadioDetector();
    void emfDisplayAndSpikeStyle();
    void emfStateInDisplayAndStatusBar();
    void voiceEventReachesLog();
    void correlationWrittenTwiceWhenTranscriptionArrivesLater();
    void lateTranscriptionKeepsTheEventsOwnNumber();

private:
    // Declared before m_access; cleanup() resets them in the other order.
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MainWindowTestAccess> m_access;
    QPlainTextEdit *transcript() const { return child<QPlainTextEdit>(*m_window, "transcriptView"); }
};

void TestDetectionWiring::init()
{
    // The simulated receiver is given devices=0 for every test here.
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
    m_window = std::make_unique<MainWindow>();
    m_access = std::make_unique<MainWindowTestAccess>(*m_window);
}

void TestDetectionWiring::cleanup()
{
    // The access object is dropped first, because it was built from the window.
    m_access.reset();
    m_window.reset();
}

void TestDetectionWiring::transcriptLines_data()
{
    // The time is written with two decimals, right-aligned in eight characters: 12.5 becomes "
    // 12.50" and 3.14159 becomes "    3.14". 123456.7 needs nine characters, so the field grows
    // instead of cutting.
    QTest::addColumn<double>("timestamp");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("line");
    QTest::newRow("radio") << 12.5 << int(VoiceSource::RadioSweep)
                           << "[   12.50s] RESPONSE @ 98.100 MHz: \"hello\" (prob: 0.457, 321ms)";
    QTest::newRow("padded to eight") << 3.14159 << int(VoiceSource::RadioSweep)
                                     << "[    3.14s] RESPONSE @ 98.100 MHz: \"hello\" (prob: 0.457, 321ms)";
    QTest::newRow("wider than eight") << 123456.7 << int(VoiceSource::RadioSweep)
                                      << "[123456.70s] RESPONSE @ 98.100 MHz: \"hello\" (prob: 0.457, 321ms)";
    QTest::newRow("investigator") << 7.0 << int(VoiceSource::Investigator)
                                  << "[    7.00s] INVESTIGATOR: \"hello\" (prob: 0.457, 321ms)";
}

void TestDetectionWiring::transcriptLines()
{
    QFETCH(double, timestamp);
    QFETCH(int, source);
    QFETCH(QString, line);
    // The signal is emitted straight from the transcriber. The whole transcript must equal this
    // one line.
    emit m_access->transcriber()->transcriptionReady(result(timestamp, static_cast<VoiceSource>(source)));
    QCOMPARE(transcript()->toPlainText(), line);
}

void TestDetectionWiring::vadLabelFollowsOnlyTheRadioDetector()
{
    QLabel *vad = child<QLabel>(*m_window, "vadStatus");
    // A burst of blocks' metrics: the label keeps its text while the burst comes in (no
    // relayout per block) and shows the newest metrics within a frame.
    for (int block = 0; block < 50; ++block)
        emit m_access->radioDetector()->metricsUpdated(-40.0f + float(block), 0.1f, 0.2f, 0.5f);
    // -23.46 is shown as "-23.5dB", and 0.678 as "0.68".
    emit m_access->radioDetector()->metricsUpdated(-23.46f, 0.1f, 0.2f, 0.678f);
    // Right after the burst the label still shows its first text, so no update happened per block.
    QCOMPARE(vad->text(), QStringLiteral("VAD: Idle"));
    // QTRY waits for the deferred update, which shows only the last block's metrics.
    QTRY_COMPARE(vad->text(), QStringLiteral("VAD: -23.5dB / 0.68"));
    emit m_access->micDetector()->metricsUpdated(-3.0f, 0.1f, 0.2f, 0.99f);
    // The 100 ms wait gives a deferred update time to happen; the label must still show the
    // radio's metrics.
    QTest::qWait(100); // three frames: the microphone's metrics never reach the label
    QCOMPARE(vad->text(), QStringLiteral("VAD: -23.5dB / 0.68"));
}

void TestDetectionWiring::emfDisplayAndSpikeStyle()
{
    auto *timeline = child<EMFTimelineWidget>(*m_window, "emfTimeline");
    // A spike reading: the label turns red (#b00020) and bold.
    emit m_access->emfReader()->readingReceived(reading(12.345, true, 50.0));
    QLabel *display = child<QLabel>(*m_window, "emfDisplay");
    QCOMPARE(display->text(), QStringLiteral("EMF: 12.35 mG"));
    QVERIFY(display->styleSheet().contains("#b00020") && display->styleSheet().contains("font-weight: bold"));
    // An ordinary reading: a lighter red (#ff6b6b) and no bold.
    emit m_access->emfReader()->readingReceived(reading(1.0, false, 50.1));
    QCOMPARE(display->text(), QStringLiteral("EMF: 1.00 mG"));
    QVERIFY(display->styleSheet().contains("#ff6b6b") && !display->styleSheet().contains("bold"));
    // Both readings reach the timeline, the spike and the ordinary one alike.
    QCOMPARE(timeline->points().size(), 2);
    // The status bar shows the reading too.
    QCOMPARE(child<QLabel>(*m_window, "emfStatus")->text(), QStringLiteral("EMF: 1.00 mG"));
}

void TestDetectionWiring::emfStateInDisplayAndStatusBar()
{
    QLabel *display = child<QLabel>(*m_window, "emfDisplay");
    QLabel *status = child<QLabel>(*m_window, "emfStatus");
    QCOMPARE(status->text(), QStringLiteral("EMF: N/A")); // no meter yet
    QCOMPARE(display->text(), QStringLiteral("EMF: -- mG"));
    EMFSerialReader *reader = m_access->emfReader();

    // Connected, but no reading yet: both labels say so.
    emit reader->connectionStateChanged(true);
    QCOMPARE(display->text(), QStringLiteral("EMF: waiting for meter"));
    QCOMPARE(status->text(), QStringLiteral("EMF: waiting for meter"));
    emit reader->readingReceived(reading(7.5, true, 10.0));
    QCOMPARE(display->text(), QStringLiteral("EMF: 7.50 mG"));
    QCOMPARE(status->text(), QStringLiteral("EMF: 7.50 mG"));
    QVERIFY(display->styleSheet().contains("#b00020"));

    // Gone: no value that looks live, in either place, and no spike styling.
    emit reader->connectionStateChanged(false);
    QCOMPARE(display->text(), QStringLiteral("EMF: disconnected"));
    QCOMPARE(status->text(), QStringLiteral("EMF: disconnected"));
    // Neither colour is left, so a stale spike does not look live.
    QVERIFY(!display->styleSheet().contains("#b00020") && !display->styleSheet().contains("#ff6b6b"));

    // Connected, but the meter stops answering: within a few ticks it says so.
    emit reader->connectionStateChanged(true);
    emit reader->readingReceived(reading(1.25, false, 20.0));
    QCOMPARE(status->text(), QStringLiteral("EMF: 1.25 mG"));
    // No new reading comes after 20 s of steady time. Within 5 s the window's own ticking turns
    // both labels to "no reply".
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("EMF: no reply"), 5000);
    QCOMPARE(display->text(), QStringLiteral("EMF: no reply"));
    // A new reading brings the value back.
    emit reader->readingReceived(reading(1.5, false, 23.0));
    QCOMPARE(status->text(), QStringLiteral("EMF: 1.50 mG"));
}

void TestDetectionWiring::voiceEventReachesLog()
{
    auto *log = child<DetectionLogWidget>(*m_window, "detectionLog");
    VoiceDetectionEvent event;
    event.timestamp = 4.0;
    event.freqHz = 101200000.0;
    event.confidence = 0.75f;
    emit m_access->radioDetector()->voiceDetected(event);
    // Exactly one log entry, of kind "voice".
    QCOMPARE(log->entries().size(), 1);
    QCOMPARE(log->entries().first().kind, QStringLiteral("voice"));
}

void TestDetectionWiring::correlationWrittenTwiceWhenTranscriptionArrivesLater()
{
    auto *log = child<DetectionLogWidget>(*m_window, "detectionLog");
    // Steady-clock seconds shared by the spike and the voice. The voice comes 0.2 s later, which
    // the transcript shows as "Delta: 200.0ms".
    const double now = 5000.0;
    VoiceDetectionEvent voice;
    voice.timestamp = 3.0; // the audio clock: far from the meter's, as after pauses in sweeping
    voice.freqHz = 94600000.0;
    voice.confidence = 0.999f;
    voice.steadyTimeSec = now + 0.2;

    // Both signals are emitted from the chain thread, spike first and then voice.
    m_access->onChainThread([&] {
        emit m_access->emfReader()->spikeDetected(reading(8.0, true, now));
        emit m_access->radioDetector()->voiceDetected(voice);
    });
    // The correlator's count is also read on the chain thread; one event was made.
    QCOMPARE(m_access->onChainThread([this] { return m_access->correlator()->correlatedEventCount(); }), 1);
    // QTRY, because the window writes the event only later.
    QTRY_VERIFY(transcript()->toPlainText().contains(QStringLiteral("*** CORRELATED EVENT #1 ***")));
    QString text = transcript()->toPlainText();
    // Nothing was written to the transcript before, so it starts with the event.
    QVERIFY2(text.startsWith(QStringLiteral("*** CORRELATED EVENT #1 ***\n  Time: ")), qPrintable(text));
    // 8.0 mG is written as "8.00 mG" and 94600000 Hz as "94.600 MHz".
    QVERIFY(text.contains(QStringLiteral("| Delta: 200.0ms\n  EMF: 8.00 mG | Voice @ 94.600 MHz")));
    // No transcription has arrived yet, so the block has none.
    QVERIFY(!text.contains(QStringLiteral("Transcription:")));
    bool described = false;
    QTRY_VERIFY(!log->entries().isEmpty());
    for (const auto &entry : log->entries())
        described |= entry.kind == QStringLiteral("correlation")
                     && entry.html.contains(QStringLiteral("EMF 8.0 mG + Voice 99% @ 94.600 MHz (dt=200ms, score="));
    QVERIFY(described);

    // The transcription carries the voice event's steady time, 5000.2.
    TranscriptionResult late = result(voice.timestamp, VoiceSource::RadioSweep, QStringLiteral("who is there"));
    late.steadyTimeSec = voice.steadyTimeSec;
    emit m_access->transcriber()->transcriptionReady(late);
    // The same event is written a second time, now with the transcription.
    QTRY_COMPARE(transcript()->toPlainText().count(QStringLiteral("*** CORRELATED EVENT #1 ***")), 2);
    text = transcript()->toPlainText();
    QVERIFY(text.contains(QStringLiteral("\n  Transcription: \"who is there\"")));
    // The ordinary transcript line appears as well, at the frequency that result() set.
    QVERIFY(text.contains(QStringLiteral("RESPONSE @ 98.100 MHz: \"who is there\"")));
}

void TestDetectionWiring::lateTranscriptionKeepsTheEventsOwnNumber()
{
    // Two correlated events ten seconds apart; then the first one's transcription arrives.
    VoiceDetectionEvent voice;
    voice.freqHz = 94600000.0;
    voice.confidence = 0.9f;
    // Spike and voice at 5000 and 5010 s. The voices' steady times are 5000.1 and 5010.1, and
    // their audio times are 10 and 20.
    for (const double now : {5000.0, 5010.0}) {
        voice.timestamp = now - 4990.0;
        voice.steadyTimeSec = now + 0.1;
        m_access->onChainThread([&] {
            emit m_access->emfReader()->spikeDetected(reading(8.0, true, now));
            emit m_access->radioDetector()->voiceDetected(voice);
        });
    }
    TranscriptionResult late = result(10.1, VoiceSource::RadioSweep, QStringLiteral("first"));
    // This matches the first event's steady time. Its audio time, 10.1, matches neither event.
    late.steadyTimeSec = 5000.1;
    emit m_access->transcriber()->transcriptionReady(late);

    // Event #1 is written twice, and event #2 only once.
    QTRY_COMPARE(transcript()->toPlainText().count(QStringLiteral("*** CORRELATED EVENT #1 ***")), 2);
    const QString text = transcript()->toPlainText();
    QCOMPARE(text.count(QStringLiteral("*** CORRELATED EVENT #2 ***")), 1);
    // The newest block is the rewritten #1 and not a third number, so the late text went to the
    // first event.
    const QString lastBlock = text.mid(text.lastIndexOf(QStringLiteral("*** CORRELATED EVENT #")));
    QVERIFY2(lastBlock.startsWith(QStringLiteral("*** CORRELATED EVENT #1 ***")), qPrintable(lastBlock));
    QVERIFY(lastBlock.contains(QStringLiteral("Transcription: \"first\"")));
}

// Widgets are needed here, so the full application main is used.
QTEST_MAIN(TestDetectionWiring)
#include "tst_detectionwiring.moc"
