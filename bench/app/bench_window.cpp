// The whole window as a user runs it: the simulated receiver (loaded by the real SoapySDR),
// the simulated meter on a pseudo-terminal reading steadily above the spike threshold (every
// reading is a spike, so every voice detection on a speech station becomes a correlated
// event), all docks visible, the start-up auto-connect sweeping FM. No sound device, as on a
// laptop whose output is missing: the chain runs all the same.
//
// BM_WindowSweepingFM: after a warm-up, the GUI thread's CPU time over a stretch of real time
// (gui_core_pct, share of one core; process_core_pct for every thread together), with the
// events seen meanwhile (voices, spikes, correlations per second) to show the load is real.
// Compare gui_core_pct with bench_spiritbox_gui's core_share_pct, the chain's share alone.
//
// BM_WindowSoak: the same window for VESK_SOAK_MINUTES (default 3) minutes; the resident set
// is sampled every 10 s. Counters: rss_first_mb / rss_last_mb after the warm-up (the first
// fifth of the run, at least one minute), rss_slope_mb_per_h (least-squares slope of RSS
// against time after the warm-up), cpu_pct_first_min / cpu_pct_last_min (process CPU in the
// first and last minute after the warm-up). VESK_SOAK_CSV names a file for the whole curve
// (seconds, RSS MB, process CPU seconds).
//
// Run under Xvfb (DISPLAY set) to include sending pixels to an X server, or offscreen.
#include "app/MainWindow.h"
#include "app/SignalChain.h"
#include "emf/EMFCorrelator.h"
#include "emf/EMFSerialReader.h"
#include "sdr/SweepEngine.h"
#include "speech/VoiceActivityDetector.h"
#include "tests/app/MainWindowTestAccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace vesk::halvane;

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts paint and layout events across the application, by the painted widget's class, to
// show what the GUI thread spends its frames on.
class RepaintCounter : public QObject
{
public:
    std::uint64_t paints = 0;
    std::uint64_t layouts = 0;
    QHash<QString, std::uint64_t> paintsByClass;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            ++paintsByClass[QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char('/')
                            + watched->objectName()];
        } else if (event->type() == QEvent::LayoutRequest) {
            ++layouts;
        }
        return false;
    }
};

// Least-squares slope of y against x.
double slope(const std::vector<double> &x, const std::vector<double> &y)
{
    const double n = double(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d != 0.0 ? (n * sxy - sx * sy) / d : 0.0;
}

// The window with both simulators, sweeping. Counts what the engines report.
class RunningWindow
{
public:
    bool start(QString &error)
    {
        const QString link = m_dir.filePath(QStringLiteral("emf-meter"));
        m_meter.start(QStringLiteral(VESK_SIMMETER),
                      {QStringLiteral("--link"), link, QStringLiteral("--background"), QStringLiteral("8.0"),
                       QStringLiteral("--noise"), QStringLiteral("0.5")});
        if (!m_meter.waitForStarted(10000))
            return error = QStringLiteral("the simulated meter did not start"), false;
        QElapsedTimer wait;
        wait.start();
        while (!QFileInfo::exists(link) && wait.elapsed() < 10000)
            runFor(20);
        qputenv("VESK_HALVANE_EMF_PORT", QFile::encodeName(link));
        qputenv("SOAPY_SDR_PLUGIN_PATH", VESK_SOAPY_MODULE_DIR);
        qputenv("SOAPY_SDR_ROOT", "/nonexistent");

        m_window = std::make_unique<MainWindow>();
        m_window->show();
        MainWindowTestAccess access(*m_window);
        QObject::connect(access.radioDetector(), &VoiceActivityDetector::voiceDetected,
                         [this](const VoiceDetectionEvent &) { ++voices; });
        QObject::connect(access.emfReader(), &EMFSerialReader::spikeDetected,
                         [this](const EMFReading &) { ++spikes; });
        QObject::connect(access.correlator(), &EMFCorrelator::correlatedEventDetected,
                         [this](const CorrelatedEvent &) { ++correlations; });
        wait.restart();
        while (!(access.sweepEngine()->isSweeping() && access.emfReader()->isConnected()) && wait.elapsed() < 15000)
            runFor(50);
        if (!access.sweepEngine()->isSweeping())
            return error = QStringLiteral("the window did not start sweeping (simulated receiver missing?)"), false;
        if (!access.emfReader()->isConnected())
            return error = QStringLiteral("the window did not connect the simulated meter"), false;
        return true;
    }

    ~RunningWindow()
    {
        m_window.reset();
        m_meter.terminate();
        m_meter.waitForFinished(5000);
    }

    std::uint64_t voices = 0;
    std::uint64_t spikes = 0;
    std::uint64_t correlations = 0;

private:
    QTemporaryDir m_dir;
    QProcess m_meter;
    std::unique_ptr<MainWindow> m_window;
};

void BM_WindowSweepingFM(benchmark::State &state)
{
    const int measureSeconds = int(state.range(0));
    RunningWindow window;
    QString error;
    if (!window.start(error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    runFor(5000); // warm-up: caches, the first waterfall rows, the meter's baseline

    RepaintCounter repaints;
    qApp->installEventFilter(&repaints);
    for (auto _ : state) {
        const auto voices = window.voices, spikes = window.spikes, correlations = window.correlations;
        const double gui = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer wall;
        wall.start();
        runFor(measureSeconds * 1000);
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        state.counters["gui_core_pct"] = 100.0 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui) / seconds;
        state.counters["process_core_pct"] = 100.0 * (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) / seconds;
        state.counters["voices_per_s"] = double(window.voices - voices) / seconds;
        state.counters["spikes_per_s"] = double(window.spikes - spikes) / seconds;
        state.counters["correlations_per_s"] = double(window.correlations - correlations) / seconds;
        state.counters["paints_per_s"] = double(repaints.paints) / seconds;
        state.counters["layouts_per_s"] = double(repaints.layouts) / seconds;
    }
    qApp->removeEventFilter(&repaints);
    if (qEnvironmentVariableIsSet("VESK_BENCH_PAINTS")) {
        for (auto it = repaints.paintsByClass.cbegin(); it != repaints.paintsByClass.cend(); ++it)
            fprintf(stderr, "paints %8llu %s\n", static_cast<unsigned long long>(it.value()), qPrintable(it.key()));
    }
}

void BM_WindowSoak(benchmark::State &state)
{
    const int minutes = qEnvironmentVariableIsSet("VESK_SOAK_MINUTES")
                            ? qEnvironmentVariableIntValue("VESK_SOAK_MINUTES")
                            : 3;
    const double total = minutes * 60.0;
    const double warmUp = std::max(60.0, total / 5.0);
    RunningWindow window;
    QString error;
    if (!window.start(error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }

    std::vector<double> times, rss, cpu;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        while (true) {
            const double t = double(wall.elapsed()) / 1000.0;
            times.push_back(t);
            rss.push_back(residentMegabytes());
            cpu.push_back(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID));
            if (t >= total)
                break;
            runFor(10000);
        }
    }

    std::vector<double> hours, settledRss;
    std::size_t firstSettled = times.size();
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (times[i] < warmUp)
            continue;
        firstSettled = std::min(firstSettled, i);
        hours.push_back(times[i] / 3600.0);
        settledRss.push_back(rss[i]);
    }
    if (settledRss.size() < 3) {
        state.SkipWithError("the run was too short to measure a slope");
        return;
    }
    // CPU share over the minute that starts at sample `from` (six 10 s samples).
    const auto cpuShare = [&](std::size_t from) {
        const std::size_t to = std::min(from + 6, times.size() - 1);
        return 100.0 * (cpu[to] - cpu[from]) / (times[to] - times[from]);
    };
    state.counters["rss_first_mb"] = settledRss.front();
    state.counters["rss_last_mb"] = settledRss.back();
    state.counters["rss_slope_mb_per_h"] = slope(hours, settledRss);
    state.counters["cpu_pct_first_min"] = cpuShare(firstSettled);
    state.counters["cpu_pct_last_min"] = cpuShare(times.size() >= 7 ? times.size() - 7 : 0);
    state.counters["voices"] = double(window.voices);
    state.counters["spikes"] = double(window.spikes);
    state.counters["correlations"] = double(window.correlations);

    if (const QString path = qEnvironmentVariable("VESK_SOAK_CSV"); !path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextStream out(&file);
            out << "seconds,rss_mb,process_cpu_s\n";
            for (std::size_t i = 0; i < times.size(); ++i)
                out << times[i] << ',' << rss[i] << ',' << cpu[i] << '\n';
        }
    }
}

} // namespace

BENCHMARK(BM_WindowSweepingFM)->ArgName("seconds")->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WindowSoak)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.info=false"); // the engines' log lines are not measured
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
