// A receiver served by SoapySDRServer on loopback: the connection test tells what it finds or
// why not, the sweep streams through the network layer, and a sweep whose server dies is told
// so, reopens the receiver when the server is back, and goes on at the step it was on.
#include "tests/support/SoapyRemoteServer.h"

#include "sdr/AddedReceiver.h"
#include "sdr/ReceiverAddress.h"
#include "sdr/ReceiverProbe.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepProfile.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using namespace vesk::halvane;
using vesk::halvane::test::SoapyRemoteServer;

namespace {

SdrDeviceInfo::Args argsFor(const QString &address)
{
    QString problem;
    return ReceiverAddress::parse(address, &problem).value_or(SdrDeviceInfo::Args());
}

} // namespace

class TestNetworkReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void probeSaysWhatItFound_data();
    void probeSaysWhatItFound();
    void probeRunsOnItsOwnThread();
    void sweepOutlivesTheServer();

private:
    SoapyRemoteServer m_server;
};

void TestNetworkReceiver::initTestCase()
{
    if (const QString why = SoapyRemoteServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestNetworkReceiver::probeSaysWhatItFound_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("reached");
    QTest::addColumn<int>("found");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("the server") << m_server.address() << true << 1 << "Found 1 receiver";
    QTest::newRow("nothing listens") << QStringLiteral("127.0.0.1:1") << false << 0 << "refused";
    QTest::newRow("no such host") << QStringLiteral("no-such-host.invalid") << false << 0 << "No host of that name";
    QTest::newRow("not a SoapySDR server") << QStringLiteral("127.0.0.1:%1").arg(SoapyRemoteServer::kPort + 1) << true
                                           << 0 << "offers no receiver";
}

void TestNetworkReceiver::probeSaysWhatItFound()
{
    QFETCH(QString, address);
    QFETCH(bool, reached);
    QFETCH(int, found);
    QFETCH(QString, mentions);
    // Something that accepts connections and never answers, for the row that needs one.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, SoapyRemoteServer::kPort + 1));

    const ReceiverProbe::Result result = ReceiverProbe::probe(argsFor(address));
    QVERIFY2(result.message.contains(mentions), qPrintable(result.message));
    QCOMPARE(result.reached, reached);
    QCOMPARE(result.found.size(), found);
    if (found > 0) {
        // What was found opens as it is, through the server.
        QCOMPARE(result.found.front().args.at("remote"), argsFor(address).at("remote"));
        QCOMPARE(result.found.front().driver, QStringLiteral("remote"));
    }
}

void TestNetworkReceiver::probeRunsOnItsOwnThread()
{
    ReceiverProbe probe;
    QSignalSpy finished(&probe, &ReceiverProbe::finished);
    QVERIFY(probe.start(argsFor(m_server.address())));
    QVERIFY(!probe.start(argsFor(m_server.address()))); // one at a time
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.front().front().value<ReceiverProbe::Result>().found.size(), 1);
    QVERIFY(!probe.isRunning());
}

void TestNetworkReceiver::sweepOutlivesTheServer()
{
    AddedReceiver receiver;
    receiver.args = argsFor(m_server.address());
    receiver.format = WireFormat::CS16;
    SweepEngine engine;
    engine.setProfile(SweepProfile::createFMBroadcast());
    QVERIFY(engine.openDevice(receiver.deviceInfo()));
    QVERIFY(engine.currentDeviceInfo().network);

    // The sweep thread's signals, queued to this thread (a QSignalSpy would record them on the
    // sweep thread, under the test's feet).
    QObject context;
    int blocks = 0;
    QList<SweepStatus> statuses;
    QList<QPair<QString, qint64>> lost;
    QList<QPair<qint64, qint64>> restored;
    connect(&engine, &SweepEngine::iqSamplesReady, &context, [&] { ++blocks; });
    connect(&engine, &SweepEngine::sweepStatusUpdated, &context,
            [&](const SweepStatus &status) { statuses.append(status); });
    connect(&engine, &SweepEngine::networkReceiverLost, &context,
            [&](const QString &message, qint64 since) { lost.append({message, since}); });
    connect(&engine, &SweepEngine::networkReceiverRestored, &context,
            [&](qint64 lostAt, qint64 backAt) { restored.append({lostAt, backAt}); });
    engine.startSweep();
    QVERIFY(engine.isSweeping());
    QTRY_VERIFY_WITH_TIMEOUT(statuses.size() >= 5, 20000);

    QElapsedTimer clock;
    clock.start();
    m_server.killServer();
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 10000);
    const qint64 toldMs = clock.elapsed();
    QVERIFY(lost.front().first.contains(QStringLiteral("stopped answering")));
    QVERIFY(engine.isSweeping());
    // The walk stays where the link dropped.
    const SweepStatus before = statuses.last();

    QVERIFY2(m_server.startServer(), qPrintable(m_server.errorString()));
    clock.restart();
    QTRY_VERIFY_WITH_TIMEOUT(!restored.isEmpty(), 20000);
    const qint64 resumedMs = clock.elapsed();
    QCOMPARE(restored.front().first, lost.front().second);
    QVERIFY(restored.front().second > restored.front().first);

    const int blocksBefore = blocks;
    const qsizetype statusesBefore = statuses.size();
    QTRY_VERIFY_WITH_TIMEOUT(blocks > blocksBefore, 10000);
    // The first step after the return is the one the walk was due to visit.
    QTRY_VERIFY_WITH_TIMEOUT(statuses.size() > statusesBefore, 10000);
    const SweepStatus after = statuses.at(statusesBefore);
    QVERIFY2(qAbs(int(after.currentStep) - int(before.currentStep)) <= 2,
             qPrintable(QStringLiteral("before %1, after %2").arg(before.currentStep).arg(after.currentStep)));
    qInfo().noquote() << QStringLiteral("Measured: told %1 ms after the kill, reopened %2 ms after the server's start")
                             .arg(toldMs)
                             .arg(resumedMs);
    engine.stopSweep();
    engine.closeDevice();
}

QTEST_GUILESS_MAIN(TestNetworkReceiver)
#include "tst_networkreceiver.moc"
