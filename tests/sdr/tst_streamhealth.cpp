// The stream's overflows and read errors, counted by the sweep and reported at most once a
// second while they grow, for the status bar and the log; a clean stream reports nothing.
#include "SimReceiver.h"

#include "sdr/SweepEngine.h"

#include <QtTest>

using namespace vesk::halvane;

class TestStreamHealth : public QObject
{
    Q_OBJECT

private slots:
    void reportsWhatTheStreamLost_data();
    void reportsWhatTheStreamLost();
};

void TestStreamHealth::reportsWhatTheStreamLost_data()
{
    QTest::addColumn<QByteArray>("args");
    QTest::addColumn<bool>("errors");
    QTest::newRow("every fourth read fails") << QByteArray("unpaced=1,read_error_every=4") << true;
    QTest::newRow("clean stream") << QByteArray("unpaced=1") << false;
}

void TestStreamHealth::reportsWhatTheStreamLost()
{
    QFETCH(QByteArray, args);
    QFETCH(bool, errors);
    SweepEngine engine;
    engine.setProfile(singleBandProfile(88e6, 89e6, 200e3, 10));
    QVERIFY(engine.openDevice(simDevice(args)));

    // Counted on this thread: the sweep thread emits.
    QObject context;
    QList<QPair<quint64, quint64>> reports;
    int steps = 0;
    connect(&engine, &SweepEngine::streamHealthChanged, &context,
            [&](quint64 overflows, quint64 readErrors) { reports.append({overflows, readErrors}); });
    connect(&engine, &SweepEngine::sweepStatusUpdated, &context, [&] { ++steps; });
    engine.startSweep();
    if (errors) {
        QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 2, 20000);
        QCOMPARE(reports.front().first, quint64(0));
        QVERIFY(reports.front().second > 0);
        // Growing counts, not a report per failure.
        QVERIFY(reports.at(1).second > reports.at(0).second);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(steps >= 50, 20000);
        QVERIFY(reports.isEmpty());
    }
    engine.stopSweep();
}

QTEST_GUILESS_MAIN(TestStreamHealth)
#include "tst_streamhealth.moc"
