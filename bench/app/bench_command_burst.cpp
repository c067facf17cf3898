// A burst of the user's sweep commands in the whole window, against the simulated receiver:
// STOP and START clicked alternately every 20 ms (15 of each), then ten preset switches every
// 20 ms, then File -> Exit (the window destroyed). Run with no sound device (pulse:0) and with
// a private PulseAudio server (pulse:1), where the output is really opened, started and stopped,
// and with a receiver whose every read hangs in its driver for stall_ms (stall_ms:300), as a
// slow or failing USB receiver does.
//
// Counters: gui_stall_max_ms (the longest gap between two ticks of a 2 ms timer on the GUI
// thread from the first command until the window has settled), command_max_ms (the longest
// single click or preset switch), burst_ms (first command to last one handled), exit_ms (the
// window's destruction), and, once settled, sweeping (1 when the engine sweeps, as the last
// START asked) and profile_agrees (1 when the engine's profile is the one the list shows).
#include "app/MainWindow.h"
#include "app/SignalChain.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepPresets.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/PulseAudioSimulation.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::PulseAudioSimulation;

namespace {

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Widget>
Widget *child(QWidget &window, const char *name)
{
    return window.findChild<Widget *>(QLatin1String(name));
}

void BM_CommandBurst(benchmark::State &state)
{
    const bool withPulse = state.range(0) != 0;
    const auto stallMs = state.range(1);
    if (stallMs > 0)
        qputenv("VESK_SIM_RECEIVER_ARGS", QByteArray("read_stall_ms=") + QByteArray::number(qint64(stallMs)));
    else
        qunsetenv("VESK_SIM_RECEIVER_ARGS");
    for (auto _ : state) {
        PulseAudioSimulation pulse;
        if (withPulse && !pulse.start()) {
            state.SkipWithError(qPrintable(pulse.errorString()));
            return;
        }
        QTemporaryDir home;
        qputenv("HOME", QFile::encodeName(home.path()));
        auto window = std::make_unique<MainWindow>();
        window->show();
        auto *start = child<QPushButton>(*window, "startSweepButton");
        auto *stop = child<QPushButton>(*window, "stopSweepButton");
        auto *profiles = child<QComboBox>(*window, "profileList");
        for (int i = 0; i < 200 && !stop->isEnabled(); ++i)
            waitMs(50); // the start-up auto-connect sweeps FM
        if (!stop->isEnabled()) {
            state.SkipWithError("the window did not start sweeping");
            return;
        }
        waitMs(1000);

        double lastTick = nowMs();
        double maxGap = 0.0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const double t = nowMs();
            maxGap = std::max(maxGap, t - lastTick);
            lastTick = t;
        });
        heartbeat.start(2);

        double commandMax = 0.0;
        const auto timed = [&commandMax](auto &&command) {
            const double t0 = nowMs();
            command();
            commandMax = std::max(commandMax, nowMs() - t0);
        };
        const double burstStart = nowMs();
        lastTick = burstStart;
        for (int i = 0; i < 15; ++i) {
            timed([&] { stop->click(); });
            waitMs(20);
            timed([&] { start->click(); });
            waitMs(20);
        }
        for (int i = 0; i < 10; ++i) {
            const int index = (profiles->currentIndex() + 1) % SweepPresets::count();
            timed([&] { profiles->setCurrentIndex(index); });
            waitMs(20);
        }
        const double burstMs = nowMs() - burstStart;
        waitMs(3000); // settle: the engine and the chain thread catch up
        heartbeat.stop();

        MainWindowTestAccess access(*window);
        const bool sweeping = access.sweepEngine()->isSweeping() && stop->isEnabled() && !start->isEnabled();
        const bool profileAgrees = access.chain()->currentProfile().name() == profiles->currentText()
                                   || profiles->currentText().contains(access.chain()->currentProfile().name());

        const double exitStart = nowMs();
        window.reset();
        const double exitMs = nowMs() - exitStart;

        state.counters["gui_stall_max_ms"] = maxGap;
        state.counters["command_max_ms"] = commandMax;
        state.counters["burst_ms"] = burstMs;
        state.counters["exit_ms"] = exitMs;
        state.counters["sweeping"] = sweeping ? 1 : 0;
        state.counters["profile_agrees"] = profileAgrees ? 1 : 0;
    }
}

} // namespace

BENCHMARK(BM_CommandBurst)
    ->ArgNames({"pulse", "stall_ms"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 300})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SOAPY_SDR_PLUGIN_PATH")) {
        qputenv("SOAPY_SDR_PLUGIN_PATH", VESK_SOAPY_MODULE_DIR);
        qputenv("SOAPY_SDR_ROOT", "/nonexistent");
    }
    qunsetenv("VESK_SIM_RECEIVER_ARGS");
    qputenv("VESK_HALVANE_EMF_PORT", "");
    qputenv("QT_LOGGING_RULES", "*.info=false");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
