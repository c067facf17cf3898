#include "tests/support/LogCapture.h"
#include "SimReceiver.h"

#include "sdr/ChannelPower.h"
#include "sdr/SweepEngine.h"
#include "sdr/StepWalk.h"

#include <SoapySDR/Logger.hpp>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>

using namespace vesk::halvane;

namespace {

constexpr int kWaitMs = 30000; // generous: CI machines are loaded

struct Event
{
    enum Kind { Samples, Power, Status } kind;
    double freqHz;
    double value; // block size, power, or status power
};

// Receives the engine's signals on the test thread through queued connections, the way
// the window does; events from the one sweep thread arrive in emission order.
class SweepRecorder : public QObject
{
public:
    explicit SweepRecorder(SweepEngine &engine)
    {
        // Every profile here has 200 kHz channels at the default 2.4 MS/s.
        channel.setChannel(200e3, 2.4e6);
        connect(&engine, &SweepEngine::iqSamplesReady, this,
                [this](const IqSamples &block, double freqHz, DemodulationMode mode) {
                    events.append({Event::Samples, freqHz, double(block.size())});
                    blockPowers.append(channel.powerDb(block.data(), block.size()));
                    modes.append(mode);
                });
        connect(&engine, &SweepEngine::signalPowerMeasured, this,
                [this](double freqHz, double powerDb) { events.append({Event::Power, freqHz, powerDb}); });
        connect(&engine, &SweepEngine::sweepStatusUpdated, this, [this](const SweepStatus &status) {
            events.append({Event::Status, status.currentFreqHz, status.powerDb});
            statuses.append(status);
        });
        // Runs on the emitting thread.
        connect(&engine, &SweepEngine::sweepStatusUpdated, this, [this](const SweepStatus &) {
            std::lock_guard<std::mutex> lock(threadMutex);
            threadName = QThread::currentThread()->objectName();
            threadPriority = QThread::currentThread()->priority();
        }, Qt::DirectConnection);
    }

    int count(Event::Kind kind) const
    {
        return int(std::count_if(events.begin(), events.end(), [kind](const Event &e) { return e.kind == kind; }));
    }

    QList<Event> events;
    ChannelPower channel;
    QList<double> blockPowers; // what the engine should report for each block
    QList<DemodulationMode> modes;
    QList<SweepStatus> statuses;
    std::mutex threadMutex;
    QString threadName;
    QThread::Priority threadPriority = QThread::InheritPriority;
};

// The simulated receiver announces a stalled read through SoapySDR's logger.
std::atomic<int> g_stalledReads{0};
void countStalls(const SoapySDRLogLevel, const char *message)
{
    if (QByteArray(message).startsWith("vesksim: read stalls"))
        ++g_stalledReads;
}

// CPU time a thread has used, in milliseconds.
double threadCpuMs(pthread_t thread)
{
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return -1.0;
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Failed reads written in the log: a line of its own counts one, "(repeated N times)" N.
int failedReadsLogged(const QStringList &lines)
{
    static const QRegularExpression repeated(QStringLiteral(R"(\(repeated (\d+) times\)$)"));
    int total = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = repeated.match(line);
        total += m.hasMatch() ? m.captured(1).toInt() : 1;
    }
    return total;
}

QVector<double> statusFrequencies(const QList<SweepStatus> &statuses)
{
    QVector<double> out;
    for (const SweepStatus &s : statuses)
        out.append(s.currentFreqHz);
    return out;
}

} // namespace

class TestSweepLoop : public QObject
{
    Q_OBJECT

private slots:
    void statusSequenceAndBlocks();
    void statusPowerIsTheChannelsShareOfTheNoise();
    void failingRetuneSkipsWithoutStatus_data();
    void failingRetuneSkipsWithoutStatus();
    void emptyReadsEmitNothing_data();
    void emptyReadsEmitNothing();
    void dwellZeroOnlyRetunesAndPublishes();
    void randomizedOrderStaysFixedAcrossCycles();
    void startRefusalsAndIdempotentStop();
    void profileChangeWhileSweeping();
    void deviceReopenWhileSweeping();
    void closedDeviceRetriesArePaced();
    void readErrorsArePacedAndSummarised();
    void stuckReadHoldsUpNeitherStopNorRestart_data();
    void stuckReadHoldsUpNeitherStopNorRestart();
    void destructionWaitsForAStuckRead();
    void orderWalksTheList_data();
    void orderWalksTheList();
    void lockoutWhileSweepingIsNeverTuned();
    void holdStaysOnTheStepAndResumesAfterIt();
    void heldStepMovesByFrequencyOnAShuffledList();
    void walkKeepsGoingDownThroughAListChange_data();
    void walkKeepsGoingDownThroughAListChange();
};

void TestSweepLoop::statusSequenceAndBlocks()
{
    LogCapture log;
    SweepEngine engine;
    SweepRecorder rec(engine);
    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 10));
    QVERIFY(engine.openDevice(simDevice()));

    engine.startSweep();
    QVERIFY(engine.isSweeping());
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 7, kWaitMs);
    engine.stopSweep();
    QVERIFY(!engine.isSweeping());
    stopAndDrain(engine); // the stopped thread's last signals

    const QVector<double> freqs{88.4e6, 88.6e6, 88.8e6};
    const int n = rec.statuses.size();
    for (int k = 0; k < n; ++k) {
        const SweepStatus &s = rec.statuses[k];
        QCOMPARE(s.currentFreqHz, freqs[k % 3]);
        QCOMPARE(s.currentStep, uint((k + 1) % 3));
        QCOMPARE(s.cyclesCompleted, uint((k + 1) / 3));
        QCOMPARE(s.totalSteps, 3u);
        QCOMPARE(s.demodMode, DemodulationMode::WFM);
        QCOMPARE(s.isSweeping, k != n - 1); // the last status reports the stop
    }

    // Every block is followed by its power; blocks belong to the step that the next
    // status reports.
    int status = 0;
    for (int i = 0, block = 0; i < rec.events.size(); ++i) {
        const Event &e = rec.events[i];
        if (e.kind == Event::Status) {
            ++status;
            continue;
        }
        QCOMPARE(e.kind, Event::Samples);
        QVERIFY(e.value > 0 && e.value <= 4096);
        QCOMPARE(e.freqHz, freqs[status % 3]);
        QVERIFY(i + 1 < rec.events.size());
        QCOMPARE(rec.events[i + 1].kind, Event::Power);
        QCOMPARE(rec.events[i + 1].freqHz, e.freqHz);
        QCOMPARE(rec.events[i + 1].value, rec.blockPowers[block]);
        QCOMPARE(rec.modes[block], DemodulationMode::WFM);
        ++block;
        ++i;
    }
    QVERIFY(rec.count(Event::Samples) >= 7); // every step dwelt and read

    {
        std::lock_guard<std::mutex> lock(rec.threadMutex);
        QCOMPARE(rec.threadName, QStringLiteral("SweepEngineThread"));
        QCOMPARE(rec.threadPriority, QThread::TimeCriticalPriority);
    }
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: Activating RX stream..."));
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: RX stream activated"));
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: We started sweeping with dwell time 10 ms"));
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: We launched the sweep thread"));
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: Sweep loop started with 3 steps"));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SweepEngine: We stopped sweeping after %1 complete cycles")
                                        .arg(rec.statuses.last().cyclesCompleted)));
}

// With noise only, every block and the end-of-step status measure the noise floor's share
// in the step's 200 kHz channel: -40 dBFS over 2.4 MHz is -50.8 dB in the channel.
void TestSweepLoop::statusPowerIsTheChannelsShareOfTheNoise()
{
    SweepEngine engine;
    SweepRecorder rec(engine);
    engine.setProfile(singleBandProfile(60e6, 60.2e6, 200e3, 20, DemodulationMode::NFM));
    QVERIFY(engine.openDevice(simDevice("stations=,noise_dbfs=-40,unpaced=1")));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 3, kWaitMs);
    engine.stopSweep();

    const double channelNoiseDb = -40.0 + 10.0 * std::log10(200e3 / 2.4e6);
    for (const SweepStatus &s : rec.statuses)
        QVERIFY2(std::abs(s.powerDb - channelNoiseDb) < 1.0, qPrintable(QString::number(s.powerDb)));
    for (const Event &e : rec.events)
        if (e.kind == Event::Power)
            QVERIFY2(std::abs(e.value - channelNoiseDb) < 3.0, qPrintable(QString::number(e.value)));
}

void TestSweepLoop::failingRetuneSkipsWithoutStatus_data()
{
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<double>("failingHz");
    QTest::addColumn<QVector<double>>("freqs");
    QTest::addColumn<QVector<uint>>("next");
    QTest::addColumn<QVector<uint>>("cycles");

    QTest::newRow("middle step") << QByteArray("88600000") << 88.6e6
                                 << QVector<double>{88.4e6, 88.8e6, 88.4e6, 88.8e6, 88.4e6}
                                 << QVector<uint>{1, 0, 1, 0, 1} << QVector<uint>{0, 1, 1, 2, 2};
    // A failed step does not count toward a cycle, not even the wrapping one.
    QTest::newRow("last step") << QByteArray("88800000") << 88.8e6
                               << QVector<double>{88.4e6, 88.6e6, 88.4e6, 88.6e6, 88.4e6}
                               << QVector<uint>{1, 2, 1, 2, 1} << QVector<uint>{0, 0, 0, 0, 0};
}

void TestSweepLoop::failingRetuneSkipsWithoutStatus()
{
    QFETCH(QByteArray, failing);
    QFETCH(double, failingHz);
    QFETCH(QVector<double>, freqs);
    QFETCH(QVector<uint>, next);
    QFETCH(QVector<uint>, cycles);

    LogCapture log;
    SweepEngine engine;
    SweepRecorder rec(engine);
    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 5));
    QVERIFY(engine.openDevice(simDevice("fail_tune=" + failing)));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= freqs.size(), kWaitMs);
    engine.stopSweep();

    for (int k = 0; k < freqs.size(); ++k) {
        QCOMPARE(rec.statuses[k].currentFreqHz, freqs[k]);
        QCOMPARE(rec.statuses[k].currentStep, next[k]);
        QCOMPARE(rec.statuses[k].cyclesCompleted, cycles[k]);
        QCOMPARE(rec.statuses[k].totalSteps, 3u);
    }
    for (const Event &e : rec.events)
        QVERIFY(e.freqHz != failingHz);
    QVERIFY(log.containsPrefix(QtWarningMsg, "SweepEngine: We caught exception during retune: "));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("SweepEngine: We failed to tune to %1 MHz, skipping")
                                           .arg(failingHz / 1e6)));
}

// A read that yields no samples (here: the stream reports an error on every read) emits
// neither a block nor a power; the dwell still runs and every step publishes its status.
void TestSweepLoop::emptyReadsEmitNothing_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("warned");
    QTest::newRow("read errors") << QByteArray("read_error_every=1") << true;
    QTest::newRow("timeouts are silent") << QByteArray("read_timeout_every=1") << false;
}

void TestSweepLoop::emptyReadsEmitNothing()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, warned);
    LogCapture log;
    SweepEngine engine;
    SweepRecorder rec(engine);
    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 5));
    QVERIFY(engine.openDevice(simDevice(fault)));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 4, kWaitMs);
    engine.stopSweep();

    QCOMPARE(rec.count(Event::Samples), 0);
    QCOMPARE(rec.count(Event::Power), 0);
    QCOMPARE(rec.statuses.first().powerDb, -120.0); // no block was measured
    QCOMPARE(log.contains(QtWarningMsg, "SweepEngine: We encountered a stream read error: STREAM_ERROR"), warned);
    QCOMPARE(log.count(QStringLiteral("SweepEngine: We encountered a stream read error")) > 0, warned);
}

void TestSweepLoop::dwellZeroOnlyRetunesAndPublishes()
{
    SweepEngine engine;
    SweepRecorder rec(engine);
    engine.setProfile(singleBandProfile(88.0e6, 88.8e6, 200e3, 0));
    QVERIFY(engine.openDevice(simDevice()));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 20, kWaitMs);
    QCOMPARE(rec.count(Event::Samples), 0);
    QCOMPARE(rec.count(Event::Power), 0);
    engine.stopSweep();

    // Dropping the live dwell to 0 mid-sweep takes effect at the next comparison.
    rec.statuses.clear();
    rec.events.clear();
    engine.setDwellTimeMs(20);
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.count(Event::Samples) >= 2, kWaitMs);
    engine.setDwellTimeMs(0);
    const int seen = rec.statuses.size();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= seen + 2, kWaitMs);
    const int blocks = rec.count(Event::Samples);
    const int statuses = rec.statuses.size();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= statuses + 30, kWaitMs);
    QCOMPARE(rec.count(Event::Samples), blocks);
    engine.stopSweep();
}

void TestSweepLoop::randomizedOrderStaysFixedAcrossCycles()
{
    SweepEngine engine;
    SweepRecorder rec(engine);
    SweepProfile profile = singleBandProfile(88.0e6, 89.0e6, 200e3, 0);
    profile.setRandomized(true);
    engine.setProfile(profile);
    QVERIFY(engine.openDevice(simDevice())); // rebuilds, and shuffles again
    const QVector<SweepEngine::FrequencyStep> steps = engine.steps();
    QCOMPARE(steps.size(), 6);

    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 18, kWaitMs);
    engine.stopSweep();

    const QVector<double> visited = statusFrequencies(rec.statuses);
    for (int k = 0; k < 18; ++k)
        QCOMPARE(visited[k], steps[k % 6].freqHz);
}

void TestSweepLoop::startRefusalsAndIdempotentStop()
{
    LogCapture log;
    SweepEngine engine;
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);

    engine.stopSweep(); // idle: silent
    QVERIFY(log.texts().filter("SweepEngine: We stopped").isEmpty());

    engine.setProfile(SweepProfile::createFMBroadcast());
    engine.startSweep();
    QCOMPARE(errors.takeFirst().first().toString(), QStringLiteral("We cannot start sweep without an open device"));
    QVERIFY(!engine.isSweeping());

    QVERIFY(engine.openDevice(simDevice()));
    engine.setProfile(SweepProfile(QStringLiteral("Empty")));
    engine.startSweep();
    QCOMPARE(errors.takeFirst().first().toString(), QStringLiteral("We cannot start sweep with an empty step list"));
    QVERIFY(!engine.isSweeping());

    SweepRecorder rec(engine);
    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 2));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 4, kWaitMs);
    log.clear();
    engine.startSweep();
    QCOMPARE(log.texts(), QStringList{"SweepEngine: We are already sweeping, ignoring start request"});
    stopAndDrain(engine);
    QVERIFY(log.containsPrefix(QtInfoMsg, "SweepEngine: We stopped sweeping after "));
    log.clear();
    engine.stopSweep();
    QVERIFY(log.texts().isEmpty());

    // A new run starts over at the first step and cycle 0.
    rec.statuses.clear();
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(!rec.statuses.isEmpty(), kWaitMs);
    QCOMPARE(rec.statuses.first().currentFreqHz, 88.4e6);
    QCOMPARE(rec.statuses.first().cyclesCompleted, 0u);
    engine.stopSweep();
    QCOMPARE(errors.size(), 0);
}

// The window loads profiles without stopping the sweep: the loop must pick up each new
// list whole and keep its index inside it.
void TestSweepLoop::profileChangeWhileSweeping()
{
    SweepEngine engine;
    SweepRecorder rec(engine);
    const SweepProfile longList = singleBandProfile(88.0e6, 91.8e6, 200e3, 0);   // 20 steps
    const SweepProfile shortList = singleBandProfile(100.0e6, 100.4e6, 200e3, 0); // 3 steps
    const SweepProfile midList = singleBandProfile(50.0e6, 51.2e6, 200e3, 1, DemodulationMode::NFM); // 7
    const SweepProfile empty(QStringLiteral("Empty"));
    QHash<uint, QSet<double>> listFreqs; // by list length
    for (int i = 0; i < 20; ++i)
        listFreqs[20].insert(88.0e6 + i * 200e3);
    for (int i = 0; i < 3; ++i)
        listFreqs[3].insert(100.0e6 + i * 200e3);
    for (int i = 0; i < 7; ++i)
        listFreqs[7].insert(50.0e6 + i * 200e3);

    engine.setProfile(longList);
    QVERIFY(engine.openDevice(simDevice()));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 15, kWaitMs); // well into the long list

    const SweepProfile rounds[] = {shortList, longList, empty, midList, shortList, midList};
    for (int round = 0; round < 120; ++round) {
        const SweepProfile &profile = rounds[round % 6];
        engine.setProfile(profile);
        if (round % 10 == 9 && profile.bandCount() > 0) {
            const int seen = rec.statuses.size();
            QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() > seen, kWaitMs);
        }
        QCoreApplication::processEvents();
    }

    // An empty list idles the loop, without retuning, reading or spinning; the next list
    // resumes it. The loop's own CPU time over an idle half second tells an idle wait from a
    // spin (which burns the whole half second, or its share of a loaded machine).
    std::atomic<pthread_t> sweepThread{};
    connect(&engine, &SweepEngine::sweepStatusUpdated, this,
            [&](const SweepStatus &) { sweepThread.store(pthread_self()); }, Qt::DirectConnection);
    const int seenBefore = rec.statuses.size();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() > seenBefore, kWaitMs); // the thread id is known
    engine.setProfile(empty);
    QTest::qWait(100); // the step in progress (1 ms dwell) finishes
    QCoreApplication::sendPostedEvents();
    const int idleStatuses = rec.statuses.size();
    const int idleBlocks = rec.count(Event::Samples);
    const double cpuBefore = threadCpuMs(sweepThread.load());
    QTest::qWait(500);
    const double idleCpuMs = threadCpuMs(sweepThread.load()) - cpuBefore;
    QVERIFY2(cpuBefore >= 0.0 && idleCpuMs < 50.0, qPrintable(QString::number(idleCpuMs)));
    QCOMPARE(rec.statuses.size(), idleStatuses);
    QCOMPARE(rec.count(Event::Samples), idleBlocks);
    const int beforeResume = rec.statuses.size();
    engine.setProfile(shortList);
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= beforeResume + 5, kWaitMs);
    engine.stopSweep();
    QVERIFY(!engine.isSweeping());
    QCoreApplication::sendPostedEvents();

    // Every status lies inside the list it reports, whole lists only.
    for (const SweepStatus &s : rec.statuses) {
        QVERIFY2(listFreqs.contains(s.totalSteps), qPrintable(QString::number(s.totalSteps)));
        QVERIFY(s.currentStep < s.totalSteps);
        QVERIFY(listFreqs[s.totalSteps].contains(s.currentFreqHz));
    }
    // Once resumed, the loop walks the short list.
    for (int k = rec.statuses.size() - 3; k < rec.statuses.size(); ++k)
        QCOMPARE(rec.statuses[k].totalSteps, 3u);
    // Blocks read while the 7-step list's dwell was live belong to a step of some list.
    QVERIFY(rec.count(Event::Samples) > 0);
    for (const Event &e : rec.events)
        if (e.kind == Event::Samples)
            QVERIFY(listFreqs[3].contains(e.freqHz) || listFreqs[7].contains(e.freqHz)
                    || listFreqs[20].contains(e.freqHz));
}

void TestSweepLoop::deviceReopenWhileSweeping()
{
    LogCapture log;
    QStringList states; // outlives the engine, whose destructor reports the close
    SweepEngine engine;
    SweepRecorder rec(engine);
    connect(&engine, &SweepEngine::deviceStateChanged, this,
            [&](bool open) { states << (open ? "open" : "closed"); });
    const SdrDeviceInfo info = simDevice();
    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 5));
    QVERIFY(engine.openDevice(info));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 3, kWaitMs);

    // Re-opening swaps the receiver under the running loop; the sweep carries on with
    // samples from the new one.
    for (int round = 0; round < 5; ++round) {
        QVERIFY(engine.openDevice(info));
        const int blocks = rec.count(Event::Samples);
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(Event::Samples) > blocks + 3, kWaitMs);
    }
    QVERIFY(!log.containsPrefix(QtWarningMsg, "SweepEngine: We encountered a stream read error"));

    // With the receiver closed every step fails to tune and is skipped.
    engine.closeDevice();
    QTRY_VERIFY_WITH_TIMEOUT(log.containsPrefix(QtWarningMsg, "SweepEngine: We failed to tune to"), kWaitMs);
    QVERIFY(engine.isSweeping());
    QVERIFY(engine.openDevice(info));
    const int statuses = rec.statuses.size();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() > statuses + 3, kWaitMs);

    stopAndDrain(engine);
    QVERIFY(!rec.statuses.last().isSweeping);
    QCOMPARE(states.size(), 1 + 5 * 2 + 1 + 1);
    QCOMPARE(states.first(), QStringLiteral("open"));
    QCOMPARE(states.last(), QStringLiteral("open"));
    QVERIFY(engine.isDeviceOpen());
}

// Closing the receiver mid-sweep fails every retune; once a whole cycle has failed the loop
// retries at the pace of a read timeout instead of spinning and flooding the log.
void TestSweepLoop::closedDeviceRetriesArePaced()
{
    LogCapture log;
    SweepEngine engine;
    SweepRecorder rec(engine);
    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 10));
    QVERIFY(engine.openDevice(simDevice("unpaced=1")));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 3, kWaitMs);
    engine.closeDevice();
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("SweepEngine: We failed to tune to")) >= 3, kWaitMs);
    const int before = log.count(QStringLiteral("SweepEngine: We failed to tune to"));
    QTest::qWait(500);
    const int during = log.count(QStringLiteral("SweepEngine: We failed to tune to")) - before;
    QVERIFY2(during >= 1 && during <= 20, qPrintable(QString::number(during)));
    QVERIFY(engine.isSweeping());
    engine.stopSweep(); // a paced wait does not hold up the stop
    QVERIFY(!engine.isSweeping());
}

// A receiver whose every read fails answers at once: the loop must neither spin nor write a
// line per failure. After two failures in a row each read waits as long as a timed-out read,
// and the log says it once, then "(repeated N times)" about once a second and at the stop.
void TestSweepLoop::readErrorsArePacedAndSummarised()
{
    LogCapture log;
    SweepEngine engine;
    SweepRecorder rec(engine);
    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 5));
    QVERIFY(engine.openDevice(simDevice("unpaced=1,read_error_every=1")));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 20, kWaitMs);
    stopAndDrain(engine);

    const int statuses = rec.statuses.size();
    const QStringList lines = log.texts().filter(QStringLiteral("SweepEngine: We encountered a stream read error"));
    const int failed = failedReadsLogged(lines);
    // Each 5 ms step gets one paced read (two at the very start).
    QVERIFY2(failed >= statuses - 1 && failed <= 2 * statuses + 5,
             qPrintable(QStringLiteral("%1 failed reads in %2 steps").arg(failed).arg(statuses)));
    QVERIFY2(lines.size() <= statuses / 2 + 3, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.first(), QStringLiteral("SweepEngine: We encountered a stream read error: STREAM_ERROR"));
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^SweepEngine: We encountered a stream read error: STREAM_ERROR )"
                                               R"(\(repeated \d+ times\)$)"))
                 .match(lines.last())
                 .hasMatch(),
             qPrintable(lines.last()));
    QCOMPARE(rec.count(Event::Samples), 0);
}

// A driver whose read blocks far beyond its timeout holds the device lock. STOP returns at
// once, and neither the STARTs and STOPs that follow wait for the read nor does any start a
// second loop: the burst's last command is what happens once the read returns, and the old
// loop deactivates the stream as it leaves.
void TestSweepLoop::stuckReadHoldsUpNeitherStopNorRestart_data()
{
    QTest::addColumn<bool>("endsWithStart");
    QTest::newRow("a burst ending with START sweeps afterwards") << true;
    QTest::newRow("a burst ending with STOP stays stopped") << false;
}

void TestSweepLoop::stuckReadHoldsUpNeitherStopNorRestart()
{
    QFETCH(bool, endsWithStart);
    LogCapture log;
    SoapySDR::registerLogHandler(&countStalls);
    g_stalledReads = 0;
    SweepEngine engine;
    SweepRecorder rec(engine);
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);
    QSignalSpy running(&engine, &SweepEngine::runningChanged);
    std::atomic<int> emitted{0};
    connect(&engine, &SweepEngine::sweepStatusUpdated, this, [&](const SweepStatus &) { ++emitted; },
            Qt::DirectConnection);
    engine.setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 5));
    QVERIFY(engine.openDevice(simDevice("unpaced=1,read_stall_ms=8000,read_stall_count=1")));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(g_stalledReads.load() == 1, kWaitMs);
    const QString started = QStringLiteral("SweepEngine: We started sweeping with dwell time");

    // Every command returns while the loop is still in its read: none waited for it.
    engine.stopSweep();
    QVERIFY(!engine.isSweeping());
    for (int i = 0; i < 5; ++i) {
        engine.startSweep();
        QVERIFY(engine.isSweeping());
        engine.stopSweep();
        QVERIFY(!engine.isSweeping());
    }
    if (endsWithStart)
        engine.startSweep();
    QCOMPARE(engine.isSweeping(), endsWithStart);
    QVERIFY(engine.isLoopActive());
    QCOMPARE(emitted.load(), 0); // the stuck step is still in its read
    QCOMPARE(log.count(started), 1);

    // The read returns: the old loop publishes its last status and leaves, and the burst's
    // last command holds.
    if (endsWithStart) {
        QTRY_COMPARE_WITH_TIMEOUT(log.count(started), 2, kWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isLoopActive(), kWaitMs);
        QCoreApplication::sendPostedEvents();
    }
    QVERIFY(!rec.statuses.isEmpty());
    QVERIFY(!rec.statuses.first().isSweeping);
    QCOMPARE(engine.isSweeping(), endsWithStart);
    QCOMPARE(running.last().first().toBool(), endsWithStart);
    if (endsWithStart) {
        // A new loop sweeps with samples from an active stream, from the first step.
        QCOMPARE(log.count(started), 2);
        const int blocks = rec.count(Event::Samples);
        QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 5 && rec.count(Event::Samples) > blocks + 3, kWaitMs);
        QCOMPARE(rec.statuses.at(1).cyclesCompleted, 0u);
        QVERIFY(rec.statuses.at(1).isSweeping);
    } else {
        QCOMPARE(log.count(started), 1);
    }
    stopAndDrain(engine);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(g_stalledReads.load(), 1);
    SoapySDR::registerLogHandler(nullptr);
}

// The loop runs on the engine: destroying the engine while a read is stuck must wait for
// the loop to leave (its last status is published during the destruction), never free the
// engine under it.
void TestSweepLoop::destructionWaitsForAStuckRead()
{
    SoapySDR::registerLogHandler(&countStalls);
    g_stalledReads = 0;
    std::atomic<int> emitted{0};
    {
        LogCapture log;
        auto engine = std::make_unique<SweepEngine>();
        connect(engine.get(), &SweepEngine::sweepStatusUpdated, this, [&](const SweepStatus &) { ++emitted; },
                Qt::DirectConnection);
        engine->setProfile(singleBandProfile(88.4e6, 88.8e6, 200e3, 5));
        QVERIFY(engine->openDevice(simDevice("unpaced=1,read_stall_ms=3000")));
        engine->startSweep();
        QTRY_VERIFY_WITH_TIMEOUT(g_stalledReads.load() == 1, kWaitMs);
        engine.reset();
        QCOMPARE(emitted.load(), 1);
        QVERIFY(log.contains(QtInfoMsg, "SweepEngine: We released the SoapySDR device"));
    }
    QCOMPARE(g_stalledReads.load(), 1);
    SoapySDR::registerLogHandler(nullptr);
}

Q_DECLARE_METATYPE(vesk::halvane::SweepOrder)

void TestSweepLoop::orderWalksTheList_data()
{
    QTest::addColumn<SweepOrder>("order");
    QTest::newRow("forward") << SweepOrder::Forward;
    QTest::newRow("reverse") << SweepOrder::Reverse;
    QTest::newRow("back and forth") << SweepOrder::BackAndForth;
    QTest::newRow("random") << SweepOrder::Random;
}

// The loop visits the list in the profile's order; a cycle ends where the order says.
void TestSweepLoop::orderWalksTheList()
{
    QFETCH(SweepOrder, order);
    SweepEngine engine;
    SweepRecorder rec(engine);
    SweepProfile profile = singleBandProfile(88.0e6, 88.8e6, 200e3, 0); // 5 steps
    profile.setOrder(order);
    QVERIFY(engine.openDevice(simDevice()));
    engine.setProfile(profile);
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 20, kWaitMs);
    stopAndDrain(engine);

    // Cut the statuses into cycles where cyclesCompleted steps up.
    QList<QVector<double>> cycles{QVector<double>()};
    std::uint32_t completed = 0;
    for (const SweepStatus &s : rec.statuses) {
        cycles.last().append(s.currentFreqHz);
        QVERIFY(s.currentStep < s.totalSteps);
        if (s.cyclesCompleted != completed) {
            QCOMPARE(s.cyclesCompleted, completed + 1);
            QCOMPARE(s.currentStep, 0u);
            completed = s.cyclesCompleted;
            cycles.append(QVector<double>());
        }
    }
    QVERIFY(cycles.size() >= 4);
    if (order == SweepOrder::Random) {
        for (int c = 0; c + 1 < cycles.size(); ++c) {
            QVector<double> sorted = cycles[c];
            std::sort(sorted.begin(), sorted.end());
            QCOMPARE(sorted, (QVector<double>{88.0e6, 88.2e6, 88.4e6, 88.6e6, 88.8e6}));
        }
        return;
    }
    const auto expected = expandVisits(5, order, std::uint32_t(cycles.size() - 1));
    for (int c = 0; c + 1 < cycles.size(); ++c) {
        QVector<double> want;
        for (std::uint32_t i : expected[std::size_t(c)])
            want.append(88.0e6 + i * 200e3);
        QCOMPARE(cycles[c].size(), want.size());
        for (int k = 0; k < want.size(); ++k)
            QVERIFY(std::fabs(cycles[c][k] - want[k]) < 1.0);
    }
}

void TestSweepLoop::lockoutWhileSweepingIsNeverTuned()
{
    SweepEngine engine;
    SweepRecorder rec(engine);
    QVERIFY(engine.openDevice(simDevice()));
    engine.setProfile(singleBandProfile(88.0e6, 88.8e6, 200e3, 1));
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 3, kWaitMs);
    LogCapture log;
    engine.setLockouts({88.4e6});
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SweepEngine: We left out 1 locked-out steps")));
    QCOMPARE(engine.steps().size(), 4);
    QCOMPARE(engine.currentProfile().lockouts(), QVector<double>{88.4e6});
    // The step under way may finish; after that no block and no status at 88.4 MHz.
    QTRY_VERIFY_WITH_TIMEOUT(!rec.statuses.isEmpty() && rec.statuses.last().totalSteps == 4, kWaitMs);
    const int from = rec.events.size();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.last().cyclesCompleted >= rec.statuses.first().cyclesCompleted + 3, kWaitMs);
    stopAndDrain(engine);
    for (int i = from; i < rec.events.size(); ++i)
        QVERIFY(std::fabs(rec.events[i].freqHz - 88.4e6) > 1.0);
}

void TestSweepLoop::holdStaysOnTheStepAndResumesAfterIt()
{
    SweepEngine engine;
    SweepRecorder rec(engine);
    QList<QPair<bool, double>> holds;
    connect(&engine, &SweepEngine::holdChanged, this, [&](bool on, double hz) { holds.append({on, hz}); });
    QVERIFY(engine.openDevice(simDevice()));
    engine.setProfile(singleBandProfile(88.0e6, 88.8e6, 200e3, 20));

    engine.hold(); // not sweeping: ignored
    QVERIFY(!engine.isHolding());
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= 2, kWaitMs);
    engine.hold();
    QVERIFY(engine.isHolding());
    QTRY_VERIFY_WITH_TIMEOUT(!holds.isEmpty(), kWaitMs);
    QVERIFY(holds.first().first);
    const double held = holds.first().second;

    // Held far longer than the 20 ms dwell: blocks keep coming at the held step, no status.
    const int statusesAtHold = rec.statuses.size();
    const int eventsAtHold = rec.events.size();
    QTRY_VERIFY_WITH_TIMEOUT(rec.count(Event::Samples) >= 30, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(rec.events.size() >= eventsAtHold + 40, kWaitMs);
    int heldBlocks = 0;
    for (int i = eventsAtHold; i < rec.events.size(); ++i)
        if (rec.events[i].kind == Event::Samples && std::fabs(rec.events[i].freqHz - held) < 1.0)
            ++heldBlocks;
    QVERIFY(heldBlocks >= 10);
    QVERIFY(rec.statuses.size() <= statusesAtHold + 1); // the step before the hold may end

    // A nudge moves the hold one step up in the list, wrapping at its end.
    engine.stepHeld(1);
    QTRY_VERIFY_WITH_TIMEOUT(holds.size() >= 2, kWaitMs);
    QVERIFY(holds.last().first);
    const double up = held + 200e3 > 88.8e6 + 1 ? 88.0e6 : held + 200e3;
    QVERIFY(std::fabs(holds.last().second - up) < 1.0);

    // RESUME: the held step ends with its status, the next one follows.
    const int before = rec.statuses.size();
    engine.resume();
    QVERIFY(!engine.isHolding());
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= before + 2, kWaitMs);
    QVERIFY(!holds.last().first);
    QVERIFY(std::fabs(rec.statuses[before].currentFreqHz - up) < 1.0);
    const double next = up + 200e3 > 88.8e6 + 1 ? 88.0e6 : up + 200e3;
    QVERIFY(std::fabs(rec.statuses[before + 1].currentFreqHz - next) < 1.0);

    // A stop while holding ends the hold.
    engine.hold();
    QTRY_VERIFY_WITH_TIMEOUT(holds.last().first, kWaitMs);
    engine.stopSweep();
    QVERIFY(!engine.isHolding());
    QTRY_VERIFY_WITH_TIMEOUT(!holds.last().first, kWaitMs);
}

// ▲ and ▼ move a held shuffled sweep to the next frequency up or down, not to whatever step
// the shuffle put beside it.
void TestSweepLoop::heldStepMovesByFrequencyOnAShuffledList()
{
    SweepEngine engine;
    SweepRecorder rec(engine);
    QList<QPair<bool, double>> holds;
    // The engine as context: a report still queued when it goes is dropped with it.
    connect(&engine, &SweepEngine::holdChanged, &engine, [&](bool on, double hz) { holds.append({on, hz}); });
    SweepProfile profile = singleBandProfile(88.0e6, 89.8e6, 200e3, 50); // 10 steps
    profile.setRandomized(true);
    QVERIFY(engine.openDevice(simDevice()));
    engine.setProfile(profile);
    engine.startSweep();
    QTRY_VERIFY_WITH_TIMEOUT(!rec.statuses.isEmpty(), kWaitMs);
    engine.hold();
    QTRY_VERIFY_WITH_TIMEOUT(!holds.isEmpty(), kWaitMs);
    const auto stepOf = [](double hz) { return int(std::lround((hz - 88.0e6) / 200e3)); };
    int expected = stepOf(holds.last().second);

    for (int delta : {1, 1, 1, -1, -2, 3}) {
        const int before = holds.size();
        engine.stepHeld(delta);
        QTRY_VERIFY_WITH_TIMEOUT(holds.size() > before, kWaitMs);
        expected = ((expected + delta) % 10 + 10) % 10;
        QVERIFY(holds.last().first);
        QCOMPARE(stepOf(holds.last().second), expected);
    }
    engine.stopSweep();
}

void TestSweepLoop::walkKeepsGoingDownThroughAListChange_data()
{
    QTest::addColumn<SweepOrder>("order");
    QTest::addColumn<bool>("lockOut");       // else the order changes to back and forth
    QTest::addColumn<QVector<int>>("after"); // the steps visited after the held one
    // Nine steps; the sweep is held on step 6 while walking down, the change is made, RESUME.
    QTest::newRow("lock-out in back and forth") << SweepOrder::BackAndForth << true << QVector<int>{5, 3, 2};
    QTest::newRow("reverse becomes back and forth") << SweepOrder::Reverse << false << QVector<int>{5, 4, 3};
}

// A new list (a lock-out) or a new order keeps the direction the walk travelled in.
void TestSweepLoop::walkKeepsGoingDownThroughAListChange()
{
    QFETCH(SweepOrder, order);
    QFETCH(bool, lockOut);
    QFETCH(QVector<int>, after);

    SweepEngine engine;
    SweepRecorder rec(engine);
    QList<QPair<bool, double>> holds;
    // The engine as context: a report still queued when it goes is dropped with it.
    connect(&engine, &SweepEngine::holdChanged, &engine, [&](bool on, double hz) { holds.append({on, hz}); });
    SweepProfile profile = singleBandProfile(88.0e6, 89.6e6, 200e3, 100); // steps 0-8
    profile.setOrder(order);
    QVERIFY(engine.openDevice(simDevice()));
    engine.setProfile(profile);
    engine.startSweep();
    // Back and forth walks down once its first cycle (upward) is complete; reverse always.
    if (order == SweepOrder::BackAndForth)
        QTRY_VERIFY_WITH_TIMEOUT(!rec.statuses.isEmpty() && rec.statuses.last().cyclesCompleted >= 1, kWaitMs);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!rec.statuses.isEmpty(), kWaitMs);
    engine.hold();
    QTRY_VERIFY_WITH_TIMEOUT(!holds.isEmpty(), kWaitMs);
    const auto stepOf = [](double hz) { return int(std::lround((hz - 88.0e6) / 200e3)); };
    const int heldAt = stepOf(holds.last().second);
    QVERIFY2(heldAt >= 4, "the hold came too late in the downward walk");
    if (heldAt != 6) {
        const int before = holds.size();
        engine.stepHeld(6 - heldAt);
        QTRY_VERIFY_WITH_TIMEOUT(holds.size() > before, kWaitMs);
    }
    QCOMPARE(stepOf(holds.last().second), 6);

    const int holdsBefore = holds.size();
    if (lockOut)
        engine.setLockouts({88.8e6}); // step 4
    else
        engine.setOrder(SweepOrder::BackAndForth, false);
    QTRY_VERIFY_WITH_TIMEOUT(holds.size() > holdsBefore, kWaitMs); // the hold goes on in the new list
    QCOMPARE(stepOf(holds.last().second), 6);

    const int from = rec.statuses.size();
    engine.resume();
    QTRY_VERIFY_WITH_TIMEOUT(rec.statuses.size() >= from + 4, kWaitMs);
    engine.stopSweep();
    QCOMPARE(stepOf(rec.statuses[from].currentFreqHz), 6);
    QVector<int> visited;
    for (int i = from + 1; i < from + 1 + after.size(); ++i)
        visited.append(stepOf(rec.statuses[i].currentFreqHz));
    QCOMPARE(visited, after);
}

QTEST_GUILESS_MAIN(TestSweepLoop)
#include "tst_sweeploop.moc"
