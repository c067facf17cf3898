// A burst of the user's sweep commands in the whole window, against the simulated receiver,
// while neither the sweep thread nor the chain thread can answer: the receiver's first read is
// stuck in its driver, and the chain thread is held. Every click and preset switch returns all
// the same (so none waited for either thread), and once both go on, the engine does what the
// last command asked and the window shows it.
#include "app/MainWindow.h"
#include "app/SignalChain.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepPresets.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/WidgetLookup.h"

#include <SoapySDR/Logger.hpp>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

constexpr int kWaitMs = 30000;

std::atomic<int> g_stalledReads{0};
void countStalls(const SoapySDRLogLevel, const char *message)
{
    if (QByteArray(message).startsWith("vesksim: read stalls"))
        ++g_stalledReads;
}

} // namespace

class TestCommandBurstE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void burstWaitsForNoThread_data();
    void burstWaitsForNoThread();
};

void TestCommandBurstE2E::initTestCase()
{
    qunsetenv("PULSE_SERVER");
    qputenv("PULSE_RUNTIME_PATH", "/nonexistent");
    SoapySDR::registerLogHandler(&countStalls);
}

void TestCommandBurstE2E::burstWaitsForNoThread_data()
{
    QTest::addColumn<bool>("endsWithStart");
    QTest::newRow("last command START") << true;
    QTest::newRow("last command STOP") << false;
}

void TestCommandBurstE2E::burstWaitsForNoThread()
{
    QFETCH(bool, endsWithStart);
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    // Every read stalls until the burst is over; then the receiver sends.
    qputenv("VESK_SIM_RECEIVER_ARGS", "read_stall_ms=6000,read_stall_count=1");
    g_stalledReads = 0;

    auto window = std::make_unique<MainWindow>();
    window->show();
    MainWindowTestAccess access(*window);
    auto *start = child<QPushButton>(*window, "startSweepButton");
    auto *stop = child<QPushButton>(*window, "stopSweepButton");
    auto *profiles = child<QComboBox>(*window, "profileList");
    QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(g_stalledReads.load(), 1, kWaitMs);
    std::atomic<int> statuses{0};
    connect(
        access.sweepEngine(), &SweepEngine::sweepStatusUpdated, this, [&statuses] { ++statuses; },
        Qt::DirectConnection);

    // The chain thread is held until the burst is over, or (if a command waited for it, which
    // would hold the burst up forever) until the gate gives up.
    struct Gate
    {
        QSemaphore semaphore;
        std::atomic<bool> held{false};
        std::atomic<bool> releasedByBurst{false};
    };
    const auto gate = std::make_shared<Gate>(); // outlives a test that fails half-way
    const auto openGate = qScopeGuard([gate] { gate->semaphore.release(); });
    access.chain()->postToChainThread([gate] {
        gate->held = true;
        gate->releasedByBurst = gate->semaphore.tryAcquire(1, kWaitMs);
    });
    QTRY_VERIFY_WITH_TIMEOUT(gate->held.load(), kWaitMs);

    for (int i = 0; i < 15; ++i) {
        stop->click();
        start->click();
    }
    for (int i = 0; i < 10; ++i)
        profiles->setCurrentIndex((profiles->currentIndex() + 1) % SweepPresets::count());
    if (!endsWithStart)
        stop->click();
    const QString chosen = profiles->currentText();

    // Every command has returned while the sweep's first read is still stuck and the chain
    // thread is still held.
    QVERIFY(access.sweepEngine()->isLoopActive());
    QCOMPARE(statuses.load(), 0);
    QCOMPARE(g_stalledReads.load(), 1);
    gate->semaphore.release();
    QTRY_VERIFY_WITH_TIMEOUT(gate->releasedByBurst.load(), kWaitMs);

    // Once the read returns, the engine does what the last command asked, with the profile
    // the list shows, and the window says so.
    if (endsWithStart) {
        QTRY_VERIFY_WITH_TIMEOUT(statuses.load() >= 3, kWaitMs);
        QVERIFY(access.sweepEngine()->isSweeping());
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*window, "freqStatus")->text(), QStringLiteral("Freq: Sweeping"),
                                  kWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!access.sweepEngine()->isLoopActive(), kWaitMs);
        QCoreApplication::processEvents();
        QVERIFY(!access.sweepEngine()->isSweeping());
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*window, "freqStatus")->text(), QStringLiteral("Freq: Idle"),
                                  kWaitMs);
    }
    QCOMPARE(stop->isEnabled(), endsWithStart);
    QCOMPARE(start->isEnabled(), !endsWithStart);
    QVERIFY2(chosen.contains(access.sweepEngine()->currentProfile().name()),
             qPrintable(chosen + QStringLiteral(" / ") + access.sweepEngine()->currentProfile().name()));
    QCOMPARE(access.chain()->currentProfile().name(), access.sweepEngine()->currentProfile().name());
    window.reset(); // File -> Exit
}

QTEST_MAIN(TestCommandBurstE2E)
#include "tst_commandburst_e2e.moc"
