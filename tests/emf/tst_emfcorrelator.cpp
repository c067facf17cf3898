/*
 * Drives EMFCorrelator with hand-made EMF spikes, voice detections and transcriptions, and watches
 * what it announces through QSignalSpy and connected lambdas. A spike and a voice detection pair
 * in either order when they are at most 500 ms apart on the steady clock. The pair is scored,
 * numbered and announced on correlatedEventDetected, with a status line on statusUpdated.
 * Transcriptions can join an event before or after it forms, and a join is announced again. The
 * tests also pin down the limits: capped pending queues, purging of old entries, a bounded history
 * without audio, and reset.
 */
#include "emf/EMFCorrelator.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vesk::halvane;

namespace {

// Tests put both records on one clock unless a test is about the clocks.
EMFReading spikeAt(double seconds, double milligauss = 6.0)
{
    // Both clocks get the same time, so pairing by either clock gives the same result unless a
    // test sets them apart.
    EMFReading reading;
    reading.timestamp = seconds;
    reading.steadyTimeSec = seconds;
    reading.emfMilligauss = milligauss;
    reading.efVm = std::nan("");
    reading.rfMwCm2 = std::nan("");
    reading.isSpike = true;
    return reading;
}

VoiceDetectionEvent voiceAt(double seconds, float confidence = 0.8f, double freqHz = 101.5e6)
{
    VoiceDetectionEvent event;
    event.timestamp = seconds;
    event.steadyTimeSec = seconds;
    event.confidence = confidence;
    event.freqHz = freqHz;
    // A non-empty snippet lets tests tell whether audio is kept in announcements and dropped from
    // the history.
    event.audioSnippet = QVector<float>(160, 0.25f);
    return event;
}

TranscriptionResult transcriptionAt(double seconds, const QString &text,
                                    VoiceSource source = VoiceSource::RadioSweep)
{
    TranscriptionResult result;
    result.text = text;
    result.timestamp = seconds;
    result.steadyTimeSec = seconds;
    result.source = source;
    return result;
}

// Reads the first argument of the index-th emission back as a CorrelatedEvent.
CorrelatedEvent eventAt(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<CorrelatedEvent>();
}

} // namespace

class TestEMFCorrelator : public QObject
{
    Q_OBJECT

private slots:
    void scoresAndAnnouncesAPair();
    void windowBoundary_data();
    void windowBoundary();
    void olderVoiceEventIsUsedFirst();
    void lateTranscriptionIsAttachedAndAnnouncedAgain();
    void pendingTranscriptionJoinsTheEvent();
    void investigatorTranscriptionIsIgnored();
    void purgeDropsEntriesTwoWindowsOlderThanTheNewest();
    void numberingRestartsAfterReset();
    void pendingQueuesAreCapped();
    void historyIsCappedAndHoldsNoAudio();
    void pairsOnTheSharedSteadyClock_data();
    void pairsOnTheSharedSteadyClock();
};

void TestEMFCorrelator::scoresAndAnnouncesAPair()
{
    EMFCorrelator correlator;
    QSignalSpy events(&correlator, &EMFCorrelator::correlatedEventDetected);
    QSignalSpy status(&correlator, &EMFCorrelator::statusUpdated);

    const EMFReading spike = spikeAt(10.0, 6.0);
    const VoiceDetectionEvent voice = voiceAt(10.4, 0.8f);
    // The expected 0.5 splits into a time part of 0.08, 0.3 × 0.6 for the 6 mG reading, and 0.3 ×
    // 0.8 for the confidence, the same factors windowBoundary uses at the edge.
    QCOMPARE(correlator.calculateCorrelationScore(spike, voice), 0.5f); // 0.08 + 0.18 + 0.24

    correlator.onEMFSpike(spike);
    QCOMPARE(events.count(), 0);
    correlator.onVoiceDetected(voice);

    QCOMPARE(events.count(), 1);
    const CorrelatedEvent event = eventAt(events, 0);
    QVERIFY(qAbs(event.timeDeltaMs - 400.0) < 1e-6);
    QVERIFY(qAbs(event.correlationScore - 0.5f) < 1e-6f);
    // The event's time is the midpoint of the spike at 10.0 and the voice at 10.4.
    QVERIFY(qAbs(event.timestamp - 10.2) < 1e-9);
    QCOMPARE(event.emfReading.emfMilligauss, 6.0);
    QCOMPARE(event.voiceEvent.audioSnippet.size(), 160);
    QVERIFY(!event.hasTranscription);
    QCOMPARE(correlator.correlatedEventCount(), 1);

    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(),
             QStringLiteral("CORRELATED EVENT #1: EMF=6.00mG + Voice@101.500MHz (delta=400.0ms, score=0.500)"));
}

void TestEMFCorrelator::windowBoundary_data()
{
    QTest::addColumn<double>("voiceOffset");
    QTest::addColumn<bool>("voiceFirst");
    QTest::addColumn<bool>("correlates");

    // The 500 ms edge counts as inside the window and 501 ms does not, whichever record comes
    // first.
    QTest::newRow("500 ms after") << 0.5 << false << true;
    QTest::newRow("501 ms after") << 0.501 << false << false;
    QTest::newRow("500 ms before, voice first") << -0.5 << true << true;
    QTest::newRow("501 ms before, voice first") << -0.501 << true << false;
}

void TestEMFCorrelator::windowBoundary()
{
    QFETCH(double, voiceOffset);
    QFETCH(bool, voiceFirst);
    QFETCH(bool, correlates);

    EMFCorrelator correlator;
    QSignalSpy events(&correlator, &EMFCorrelator::correlatedEventDetected);
    if (voiceFirst) {
        correlator.onVoiceDetected(voiceAt(10.0 + voiceOffset));
        correlator.onEMFSpike(spikeAt(10.0));
    } else {
        correlator.onEMFSpike(spikeAt(10.0));
        correlator.onVoiceDetected(voiceAt(10.0 + voiceOffset));
    }
    QCOMPARE(events.count(), correlates ? 1 : 0);
    if (correlates) // at the edge of the window the time part of the score is 0
        QVERIFY(qAbs(eventAt(events, 0).correlationScore - (0.3f * 0.6f + 0.3f * 0.8f)) < 1e-5f);
}

void TestEMFCorrelator::olderVoiceEventIsUsedFirst()
{
    EMFCorrelator correlator;
    QSignalSpy events(&correlator, &EMFCorrelator::correlatedEventDetected);
    // Two voices are pending at 10.1 and 10.2. The spike at 10.3 takes the older one, even though
    // the newer one is closer and more confident.
    correlator.onVoiceDetected(voiceAt(10.1, 0.6f, 90.0e6));
    correlator.onVoiceDetected(voiceAt(10.2, 0.9f, 95.0e6));
    correlator.onEMFSpike(spikeAt(10.3));
    QCOMPARE(events.count(), 1);
    QCOMPARE(eventAt(events, 0).voiceEvent.freqHz, 90.0e6);

    // The newer one stayed pending for the next spike; the used one cannot pair again.
    correlator.onEMFSpike(spikeAt(10.35));
    QCOMPARE(events.count(), 2);
    QCOMPARE(eventAt(events, 1).voiceEvent.freqHz, 95.0e6);
    // The 10.4 spike would be in the window of the 10.1 voice, but that voice is used up, so
    // nothing pairs.
    correlator.onEMFSpike(spikeAt(10.4));
    QCOMPARE(events.count(), 2);
}

void TestEMFCorrelator::lateTranscriptionIsAttachedAndAnnouncedAgain()
{
    EMFCorrelator correlator;
    QSignalSpy events(&correlator, &EMFCorrelator::correlatedEventDetected);
    QSignalSpy status(&correlator, &EMFCorrelator::statusUpdated);
    correlator.onEMFSpike(spikeAt(20.0));
    correlator.onVoiceDetected(voiceAt(20.2));
    QCOMPARE(events.count(), 1);
    QVERIFY(!eventAt(events, 0).hasTranscription);

    // Midpoint 20.1; a result 1.0 s away is still within twice the window.
    correlator.onTranscriptionReady(transcriptionAt(21.1, QStringLiteral("hello there")));
    QCOMPARE(events.count(), 2);
    const CorrelatedEvent again = eventAt(events, 1);
    QVERIFY(again.hasTranscription);
    QCOMPARE(again.transcription.text, QStringLiteral("hello there"));
    QCOMPARE(again.emfReading.timestamp, 20.0);
    QVERIFY(correlator.eventHistory().front().hasTranscription);
    QCOMPARE(correlator.correlatedEventCount(), 1);
    QCOMPARE(status.count(), 1); // only the first announcement updates the status

    // An event that already has its text is not given another.
    correlator.onTranscriptionReady(transcriptionAt(20.3, QStringLiteral("second")));
    QCOMPARE(events.count(), 2);
}

void TestEMFCorrelator::pendingTranscriptionJoinsTheEvent()
{
    EMFCorrelator correlator;
    QSignalSpy events(&correlator, &EMFCorrelator::correlatedEventDetected);
    QSignalSpy status(&correlator, &EMFCorrelator::statusUpdated);
    // With no event yet, the transcription is held back and joins the pair that forms at midpoint
    // 30.05.
    correlator.onTranscriptionReady(transcriptionAt(30.0, QStringLiteral("who is there")));
    QCOMPARE(events.count(), 0);
    correlator.onVoiceDetected(voiceAt(30.0));
    correlator.onEMFSpike(spikeAt(30.1));
    QCOMPARE(events.count(), 1);
    QVERIFY(eventAt(events, 0).hasTranscription);
    QVERIFY(status.at(0).at(0).toString().endsWith(QStringLiteral(" TEXT: \"who is there\"")));

    // Taken: the next pair nearby goes without it.
    correlator.onVoiceDetected(voiceAt(30.2));
    correlator.onEMFSpike(spikeAt(30.2));
    QCOMPARE(events.count(), 2);
    QVERIFY(!eventAt(events, 1).hasTranscription);
}

void TestEMFCorrelator::investigatorTranscriptionIsIgnored()
{
    EMFCorrelator correlator;
    QSignalSpy events(&correlator, &EMFCorrelator::correlatedEventDetected);
    correlator.onEMFSpike(spikeAt(40.0));
    correlator.onVoiceDetected(voiceAt(40.0));
    correlator.onTranscriptionReady(
        transcriptionAt(40.0, QStringLiteral("is anyone here"), VoiceSource::Investigator));
    QCOMPARE(events.count(), 1);
    QVERIFY(!correlator.eventHistory().front().hasTranscription);

    // Nor is it kept for a later pair.
    correlator.onEMFSpike(spikeAt(40.1));
    correlator.onVoiceDetected(voiceAt(40.1));
    QCOMPARE(events.count(), 2);
    QVERIFY(!eventAt(events, 1).hasTranscription);
}

void TestEMFCorrelator::purgeDropsEntriesTwoWindowsOlderThanTheNewest()
{
    EMFCorrelator correlator;
    QSignalSpy events(&correlator, &EMFCorrelator::correlatedEventDetected);

    // A lone spike never expires, however old.
    correlator.onEMFSpike(spikeAt(1.0));
    // A reading passed to onEMFReading, even one marked as a spike, must not push the pending
    // spike at 1.0 out.
    correlator.onEMFReading(spikeAt(500.0));
    correlator.onVoiceDetected(voiceAt(1.2));
    QCOMPARE(events.count(), 1);

    // With spikes at 1.0 s and 2.5 s pending, the purge drops the older one.
    correlator.onEMFSpike(spikeAt(1.0));
    // The 2.5 s spike is 1.5 s newer than the 1.0 s one, more than two 0.5 s windows, so the older
    // spike is dropped. The voice at 1.2 is also 1.3 s from 2.5, so it pairs with nothing.
    correlator.onEMFSpike(spikeAt(2.5));
    correlator.onEMFReading(spikeAt(2.6));
    correlator.onVoiceDetected(voiceAt(1.2));
    QCOMPARE(events.count(), 1);
}

void TestEMFCorrelator::numberingRestartsAfterReset()
{
    EMFCorrelator correlator;
    QSignalSpy status(&correlator, &EMFCorrelator::statusUpdated);
    for (const double t : {1.0, 5.0}) {
        correlator.onEMFSpike(spikeAt(t));
        correlator.onVoiceDetected(voiceAt(t));
    }
    QCOMPARE(status.count(), 2);
    QVERIFY(status.at(0).at(0).toString().startsWith(QStringLiteral("CORRELATED EVENT #1:")));
    QVERIFY(status.at(1).at(0).toString().startsWith(QStringLiteral("CORRELATED EVENT #2:")));

    correlator.onVoiceDetected(voiceAt(9.0)); // left pending, then forgotten
    // reset clears the pending voice at 9.0 and the count. The spike at 9.0 alone therefore gives
    // no status, and only the new voice makes event #1 again.
    correlator.reset();
    QCOMPARE(correlator.correlatedEventCount(), 0);
    correlator.onEMFSpike(spikeAt(9.0));
    QCOMPARE(status.count(), 2);
    correlator.onVoiceDetected(voiceAt(9.0));
    QCOMPARE(status.count(), 3);
    QVERIFY(status.at(2).at(0).toString().startsWith(QStringLiteral("CORRELATED EVENT #1:")));
    QCOMPARE(correlator.eventHistory().back().eventNumber, quint64(1));
}

void TestEMFCorrelator::pendingQueuesAreCapped()
{
    EMFCorrelator correlator;
    // The spikes carry 0 to 100 mG, so the number shows which spike paired. With room for 100, the
    // 0 mG spike is pushed out.
    for (int i = 0; i <= 100; ++i) // 101 spikes at one moment: the first is pushed out
        correlator.onEMFSpike(spikeAt(5.0, i));
    for (int i = 0; i <= 100; ++i)
        correlator.onVoiceDetected(voiceAt(5.0));
    // Each voice takes the oldest pending spike right away. The 101st voice finds none left and
    // stays pending.
    QCOMPARE(correlator.correlatedEventCount(), 100);
    QCOMPARE(correlator.eventHistory().front().emfReading.emfMilligauss, 1.0);
    QCOMPARE(correlator.eventHistory().back().emfReading.emfMilligauss, 100.0);
}

void TestEMFCorrelator::historyIsCappedAndHoldsNoAudio()
{
    LogCapture log;
    EMFCorrelator correlator;
    const int pairs = 3 * static_cast<int>(EMFCorrelator::kMaxHistory);
    int announced = 0;
    int announcedWithAudio = 0;
    quint64 lastNumber = 0;
    bool numbersInOrder = true;
    connect(&correlator, &EMFCorrelator::correlatedEventDetected, this, [&](const CorrelatedEvent &event) {
        ++announced;
        announcedWithAudio += event.voiceEvent.audioSnippet.isEmpty() ? 0 : 1;
        numbersInOrder = numbersInOrder && event.eventNumber == lastNumber + 1;
        lastNumber = event.eventNumber;
    });
    // Pairs 2 s apart: each pairs only with itself, as with a meter steadily above threshold.
    for (int i = 0; i < pairs; ++i) {
        correlator.onEMFSpike(spikeAt(2.0 * i));
        correlator.onVoiceDetected(voiceAt(2.0 * i + 0.1));
    }
    QCOMPARE(announced, pairs);
    QCOMPARE(announcedWithAudio, pairs); // the first announcement still carries the audio
    QVERIFY(numbersInOrder);
    QCOMPARE(correlator.correlatedEventCount(), pairs);
    // The log holds the quoted status line of the last event exactly once.
    QCOMPARE(log.count(QStringLiteral("EMFCorrelator: \"CORRELATED EVENT #%1:").arg(pairs)), 1);

    const std::vector<CorrelatedEvent> &history = correlator.eventHistory();
    QCOMPARE(history.size(), EMFCorrelator::kMaxHistory);
    // After 3 × kMaxHistory pairs, only the newest kMaxHistory remain, numbered 2 × kMaxHistory +
    // 1 to pairs.
    QCOMPARE(history.front().eventNumber, quint64(pairs) - EMFCorrelator::kMaxHistory + 1);
    QCOMPARE(history.back().eventNumber, quint64(pairs));
    for (const CorrelatedEvent &event : history)
        QVERIFY(event.voiceEvent.audioSnippet.isEmpty() && event.voiceEvent.audioSnippet.capacity() == 0);

    // A late transcription joins a retained event and carries that event's own number...
    QSignalSpy events(&correlator, &EMFCorrelator::correlatedEventDetected);
    // Event numbers start at 1, so pair index retained − 1 makes event number retained. Its spike
    // is at 2(retained − 1) and its voice 0.1 s later, so the midpoint is +0.05. This needs
    // kMaxHistory to be above 10 for that event to still be in the history.
    const int retained = pairs - 10; // the event made from pair index retained - 1
    correlator.onTranscriptionReady(transcriptionAt(2.0 * (retained - 1) + 0.05, QStringLiteral("still here")));
    QCOMPARE(events.count(), 1);
    QVERIFY(eventAt(events, 0).hasTranscription);
    QCOMPARE(eventAt(events, 0).eventNumber, quint64(retained));
    QCOMPARE(correlator.correlatedEventCount(), pairs); // a re-announcement makes no new event

    // ...but not one already dropped from the history.
    correlator.onTranscriptionReady(transcriptionAt(2.0 * 5 + 0.05, QStringLiteral("long gone")));
    QCOMPARE(events.count(), 1);
}

void TestEMFCorrelator::pairsOnTheSharedSteadyClock_data()
{
    QTest::addColumn<double>("voiceAudioTime");
    QTest::addColumn<double>("voiceSteadyTime");
    QTest::addColumn<bool>("correlates");

    // The spike: 12 s after the meter was connected, at 5000 s on the steady clock. The
    // audio clock has fallen behind by minutes of pauses between sweeps.
    QTest::newRow("same moment, audio clock far off") << 437.0 << 5000.0 << true;
    // Equal audio times do not help: 2 s apart on the steady clock is outside the window.
    QTest::newRow("2 s apart, audio clocks equal") << 12.0 << 5002.0 << false;
}

void TestEMFCorrelator::pairsOnTheSharedSteadyClock()
{
    QFETCH(double, voiceAudioTime);
    QFETCH(double, voiceSteadyTime);
    QFETCH(bool, correlates);

    EMFReading spike = spikeAt(12.0, 10.0);
    spike.steadyTimeSec = 5000.0;
    VoiceDetectionEvent voice = voiceAt(voiceAudioTime, 1.0f);
    voice.steadyTimeSec = voiceSteadyTime;

    EMFCorrelator correlator;
    QSignalSpy events(&correlator, &EMFCorrelator::correlatedEventDetected);
    correlator.onEMFSpike(spike);
    correlator.onVoiceDetected(voice);
    QCOMPARE(events.count(), correlates ? 1 : 0);
    if (!correlates)
        return;

    const CorrelatedEvent event = eventAt(events, 0);
    QCOMPARE(event.timeDeltaMs, 0.0);
    // A delta of 0, a 10 mG reading and a confidence of 1.0 give the full score.
    QCOMPARE(event.correlationScore, 1.0f);
    // With a delta of 0 the event keeps the spike's own time, not a midpoint with the voice's 437
    // s audio time, while the voice keeps its own audio-clock time.
    QCOMPARE(event.timestamp, 12.0); // on the meter connection's clock
    QCOMPARE(event.voiceEvent.timestamp, voiceAudioTime);

    // The transcription of that voice carries its audio-clock time, and joins by the steady one.
    TranscriptionResult result = transcriptionAt(voiceAudioTime, QStringLiteral("over here"));
    result.steadyTimeSec = voiceSteadyTime;
    correlator.onTranscriptionReady(result);
    QCOMPARE(events.count(), 2);
    QVERIFY(eventAt(events, 1).hasTranscription);
}

QTEST_GUILESS_MAIN(TestEMFCorrelator)
#include "tst_emfcorrelator.moc"
