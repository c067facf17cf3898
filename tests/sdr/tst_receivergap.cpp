// A receiver that stops sending, through the real SoapySDR and the simulated receiver: the gap
// watch says so after its silence, and again when samples return or the sweep ends.
#include "sdr/ReceiverGapWatch.h"
#include "sdr/SweepEngine.h"
#include "tests/sdr/SimReceiver.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vesk::halvane;

namespace {
// Upper bound for each spy wait. A passing run returns as soon as the watched signal fires, so the
// bound only matters when the watch never reports.
constexpr int kWaitMs = 15000;
}

class TestReceiverGap : public QObject
{
    Q_OBJECT

private slots:
    void gapIsReportedAndEnded_data();
    void gapIsReportedAndEnded();
    void healthyReceiverHasNoGap();
};

void TestReceiverGap::gapIsReportedAndEnded_data()
{
    QTest::addColumn<QByteArray>("args");
    QTest::addColumn<bool>("samplesReturn");

    // The stall column is fed to the simulated receiver. In the first row one read stalls for 3.5
    // s and reading then goes on. In the other two rows samples never return, so the gap can only
    // be ended by stopping the sweep and the watch.
    QTest::newRow("a driver stuck in a read, then sending again")
        << QByteArray("read_stall_ms=3500,read_stall_count=1") << true;
    QTest::newRow("a receiver that fails every read") << QByteArray("read_error_every=1") << false;
    QTest::newRow("a driver stuck in every read") << QByteArray("read_stall_ms=8000") << false;
}

void TestReceiverGap::gapIsReportedAndEnded()
{
    QFETCH(QByteArray, args);
    QFETCH(bool, samplesReturn);

    SweepEngine engine;
    ReceiverGapWatch watch;
    // The direct connection calls samplesArrived in whichever thread emits iqSamplesReady, instead
    // of queuing the call to the watch's thread.
    connect(
        &engine, &SweepEngine::iqSamplesReady, &watch, [&watch] { watch.samplesArrived(); }, Qt::DirectConnection);
    QSignalSpy stalled(&watch, &ReceiverGapWatch::receiverStalled);
    QSignalSpy resumed(&watch, &ReceiverGapWatch::receiverResumed);

    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 20));
    QVERIFY(engine.openDevice(simDevice(args)));
    engine.startSweep();
    QVERIFY(engine.isSweeping());
    watch.start();
    // Taken after start(), so the since value carried by the stall signal can be checked to be no
    // earlier than this.
    const qint64 startedMs = ReceiverGapWatch::steadyNowMs();

    QVERIFY(stalled.wait(kWaitMs));
    QCOMPARE(stalled.size(), 1);
    QVERIFY(watch.isStalled());
    // The first argument of receiverStalled is the steady-clock time, in ms, that the silence is
    // counted from.
    const qint64 since = stalled.first().first().toLongLong();
    QVERIFY(since >= startedMs);
    // Told no earlier than the silence it waits for.
    QVERIFY(ReceiverGapWatch::steadyNowMs() - since >= watch.silenceMs());
    QVERIFY(resumed.isEmpty());

    if (samplesReturn) {
        QVERIFY(resumed.wait(kWaitMs));
    } else {
        // Here the gap is ended by stopping, so the third argument of receiverResumed must be
        // false.
        engine.stopSweep();
        watch.stop();
    }
    QCOMPARE(resumed.size(), 1);
    // receiverResumed repeats the stall's since, then gives an end at least silenceMs later, then
    // whether samples came back.
    QCOMPARE(resumed.first().at(0).toLongLong(), since);
    QVERIFY(resumed.first().at(1).toLongLong() >= since + watch.silenceMs());
    QCOMPARE(resumed.first().at(2).toBool(), samplesReturn);
    QVERIFY(!watch.isStalled());
    QCOMPARE(stalled.size(), 1);
    // Stopping again after the gap has ended must not emit a second receiverResumed.
    engine.stopSweep();
    watch.stop();
    QCOMPARE(resumed.size(), 1); // a gap is ended once
}

void TestReceiverGap::healthyReceiverHasNoGap()
{
    SweepEngine engine;
    // With 500 passed to the constructor, a healthy simulated receiver must still raise no stall
    // within 2 s.
    ReceiverGapWatch watch(500);
    connect(
        &engine, &SweepEngine::iqSamplesReady, &watch, [&watch] { watch.samplesArrived(); }, Qt::DirectConnection);
    QSignalSpy stalled(&watch, &ReceiverGapWatch::receiverStalled);
    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 20));
    QVERIFY(engine.openDevice(simDevice()));
    engine.startSweep();
    watch.start();
    QVERIFY(!stalled.wait(2000));
    engine.stopSweep();
    watch.stop();
    // Not watching, nothing to say however long the silence.
    QVERIFY(!stalled.wait(1000));
}

QTEST_GUILESS_MAIN(TestReceiverGap)
#include "tst_receivergap.moc"
