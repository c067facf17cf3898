// The wireless scanner's cost on the GUI thread: one timer tick (handing the sample to a
// worker) plus delivering its snapshot, measured as the GUI thread's own CPU time. The system
// bus is absent, so the workers finish at once; what they do is not on the GUI thread.
#include "sensors/WirelessScanner.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>

#include <time.h>

using namespace vesk::halvane;

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_ScannerTickGuiThread(benchmark::State &state)
{
    WirelessScanner scanner;
    int delivered = 0;
    QObject::connect(&scanner, &WirelessScanner::snapshot, [&delivered] { ++delivered; });
    scanner.start(1);
    double total = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        const int target = delivered + 1;
        while (delivered < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double spent = threadCpuSeconds() - start;
        total += spent;
        state.SetIterationTime(spent);
    }
    scanner.stop();
    // At the window's 5000 ms interval, the share of one core the GUI thread spends.
    state.counters["core_percent_at_5s"] = total / double(state.iterations()) / 5.0 * 100.0;
}
BENCHMARK(BM_ScannerTickGuiThread)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char **argv)
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk/system_bus_socket");
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
