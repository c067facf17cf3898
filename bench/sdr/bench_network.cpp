// A receiver behind SoapySDRServer on loopback against the same simulated receiver opened
// locally (run under tests/support/private-network.sh, as CTest's network tests are; the
// environment comes from the bench's CMake target or the caller):
// - BM_Retune: one setFrequency, local and through the server (its round trip), in µs.
// - BM_SweepCycle: the FM preset (50 ms dwell) swept for a number of steps, ms per step and
//   per cycle, local and through the server with CS16.
// - BM_Stream: one step held at 2.4 MS/s for VESK_BENCH_STREAM_SECONDS (default 60), local and
//   through the server with CS16: overflows, read errors, samples, and the CPU this
//   process used per second of streaming.
#include "tests/support/SoapyRemoteServer.h"

#include "sdr/AddedReceiver.h"
#include "sdr/ReceiverAddress.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepPresets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <SoapySDR/Constants.h>
#include <SoapySDR/Device.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::SoapyRemoteServer;

namespace {

// Set in main only when the server is available and starts; left null otherwise, and every network
// case then skips through ready().
std::unique_ptr<SoapyRemoteServer> g_server;

// These values arrive as state.range(0). They pick the simulated receiver opened in this process,
// or the same receiver reached through the server with the named wire format.
enum Path { kLocal = 0, kNetworkCS16 = 1, kNetworkCS8 = 2 };

// The local path builds the device info straight from the "vesksim" driver arguments. A network
// path parses the server's address into arguments and asks for CS8 only for kNetworkCS8, and CS16
// otherwise.
SdrDeviceInfo receiverFor(int path)
{
    if (path == kLocal) {
        SoapySDR::Kwargs args{{"driver", "vesksim"}};
        SdrDeviceInfo info = SdrDeviceInfo::fromArgs(args);
        return info;
    }
    AddedReceiver receiver;
    QString problem;
    receiver.args = *ReceiverAddress::parse(g_server->address(), &problem);
    receiver.format = path == kNetworkCS8 ? WireFormat::CS8 : WireFormat::CS16;
    return receiver.deviceInfo();
}

// A network path without a running server marks the benchmark as skipped and returns false, so the
// caller returns before touching g_server. The local path always proceeds.
bool ready(benchmark::State &state, int path)
{
    if (path != kLocal && !g_server) {
        state.SkipWithError("no SoapySDRServer here (see SoapyRemoteServer::unavailableReason)");
        return false;
    }
    return true;
}

// CPU time summed over all of this process's threads, so the engine's own threads count as well as
// the main thread.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_Retune(benchmark::State &state)
{
    const int path = int(state.range(0));
    if (!ready(state, path))
        return;
    SoapySDR::Device *device = SoapySDR::Device::make(receiverFor(path).args);
    // Steps through the FM band 0.2 MHz at a time and wraps back to 88 MHz once the value reaches
    // 107.9 MHz or more. Each call asks for a different frequency, so no call is a no-op for an
    // unchanged value.
    double freq = 88e6;
    for (auto _ : state) {
        device->setFrequency(SOAPY_SDR_RX, 0, freq);
        freq = freq >= 107.9e6 ? 88e6 : freq + 0.2e6;
    }
    SoapySDR::Device::unmake(device);
    state.SetLabel(path == kLocal ? "local" : "network");
}
BENCHMARK(BM_Retune)->Arg(kLocal)->Arg(kNetworkCS16)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SweepCycle(benchmark::State &state)
{
    const int path = int(state.range(0));
    if (!ready(state, path))
        return;
    SweepEngine engine;
    engine.setProfile(SweepPresets::profile(SweepPresets::kFmBroadcastIndex).value());
    if (!engine.openDevice(receiverFor(path))) {
        state.SkipWithError("could not open the receiver");
        return;
    }
    std::atomic<int> steps{0};
    // A direct connection runs the increment on the emitting thread. The main thread only sleeps
    // below and never processes events, so a queued connection would never deliver.
    QObject::connect(&engine, &SweepEngine::sweepStatusUpdated, &engine, [&] { ++steps; }, Qt::DirectConnection);
    const int stepsPerRun = 40;
    // Read after setProfile, from the engine's expanded step list, to scale the per-step time up
    // to a whole cycle.
    const std::size_t stepsPerCycle = std::size_t(engine.steps().size());
    engine.startSweep();
    double ms = 0.0;
    for (auto _ : state) {
        const int start = steps.load();
        QElapsedTimer timer;
        timer.start();
        while (steps.load() < start + stepsPerRun)
            QThread::msleep(1);
        // For example, 40 steps in 2.0 s gives 2000 / 40 = 50 ms per step, and 50 × 40 / 1000 =
        // 2.0 s of manual time. The counters below keep only the last iteration's value.
        ms = double(timer.nsecsElapsed()) / 1e6 / stepsPerRun;
        state.SetIterationTime(ms * stepsPerRun / 1000.0);
    }
    engine.stopSweep();
    state.counters["ms_per_step"] = ms;
    state.counters["s_per_cycle"] = ms * double(stepsPerCycle) / 1000.0;
    state.SetLabel(path == kLocal ? "local" : "network CS16");
}
BENCHMARK(BM_SweepCycle)->Arg(kLocal)->Arg(kNetworkCS16)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Stream(benchmark::State &state)
{
    const int path = int(state.range(0));
    if (!ready(state, path))
        return;
    // A positive integer in the variable overrides the default, and zero, negative or non-numeric
    // text falls back to 60 s.
    const int seconds = qEnvironmentVariableIntValue("VESK_BENCH_STREAM_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("VESK_BENCH_STREAM_SECONDS")
                            : 60;
    SweepEngine engine;
    engine.setProfile(SweepPresets::profile(SweepPresets::kFmBroadcastIndex).value());
    if (!engine.openDevice(receiverFor(path))) {
        state.SkipWithError("could not open the receiver");
        return;
    }
    std::atomic<std::uint64_t> samples{0};
    QObject::connect(
        &engine, &SweepEngine::iqSamplesReady, &engine,
        [&](const IqSamples &block, double, DemodulationMode) { samples += block.size(); }, Qt::DirectConnection);
    // The engine's own report, as the status bar gets it.
    std::atomic<quint64> overflows{0};
    std::atomic<quint64> errors{0};
    QObject::connect(
        &engine, &SweepEngine::streamHealthChanged, &engine,
        [&](quint64 o, quint64 e) {
            // Each report carries running totals, so the last one seen holds the whole run's
            // overflows and errors.
            overflows = o;
            errors = e;
        },
        Qt::DirectConnection);
    for (auto _ : state) {
        engine.startSweep();
        engine.hold(); // one step, the stream alone
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        // The main thread sleeps without running its event loop. Samples and health therefore
        // reach this code only through the direct connections above.
        QThread::sleep(seconds);
        const double wall = double(timer.nsecsElapsed()) / 1e9;
        const double cpu = processCpuSeconds() - cpuBefore;
        engine.stopSweep();
        state.SetIterationTime(wall);
        // For example, 6 s of CPU over 60 s of wall time gives 10. Busy threads running in
        // parallel can push it past 100.
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        // For example, 144 million samples over 60 s gives 2.4 MS/s.
        state.counters["msps"] = double(samples.load()) / wall / 1e6;
    }
    state.counters["overflows"] = double(overflows.load());
    state.counters["read_errors"] = double(errors.load());
    state.counters["seconds"] = seconds;
    state.SetLabel(path == kLocal ? "local" : path == kNetworkCS16 ? "network CS16" : "network CS8");
}
BENCHMARK(BM_Stream)->Arg(kLocal)->Arg(kNetworkCS16)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An empty reason means the server can run here. A failed start logs the server's error and
    // leaves g_server null.
    if (SoapyRemoteServer::unavailableReason().isEmpty()) {
        g_server = std::make_unique<SoapyRemoteServer>();
        if (!g_server->start()) {
            qWarning().noquote() << "bench_network:" << g_server->errorString();
            g_server.reset();
        }
    } else {
        qWarning().noquote() << "bench_network:" << SoapyRemoteServer::unavailableReason();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server is stopped before the QCoreApplication it runs under is destroyed.
    g_server.reset();
    return 0;
}
