// The whole window as a user runs it: the simulated receiver (loaded by the real SoapySDR),
// the simulated meter on a pseudo-terminal reading steadily above the spike threshold (every
// reading is a spike, so every voice detection on a speech station becomes a correlated
// event), all docks visible, the start-up auto-connect sweeping FM. No sound device, as on a
// laptop whose output is missing: the chain runs all the same.
//
// BM_WindowSweepingFM: after a warm-up, the GUI thread's CPU time over a stretch of real time
// (gui_core_pct, share of one core; chain_core_pct for the chain thread, where the per-block
// work runs; process_core_pct for every thread together), with the events seen meanwhile
// (voices, spikes, correlations per second) to show the load is real.
//
// BM_WindowRecording/model:M/hogs:H: REC for a stretch, with a generated speech model loaded
// and transcribing (M = 1) and H busy processes beside the program. Counters: meter_rows_per_s
// (rows the CSV gained per second; the meter polls 10 a second), detection_to_line_p95_ms and
// _max_ms (from a radio detection to its voice_detected line in events.jsonl, as a reader
// polling the file every 5 ms sees it), gui_core_pct, chain_core_pct, process_core_pct.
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
#include "session/SessionRecorder.h"
#include "speech/VoiceActivityDetector.h"
#include "speech/WhisperTranscriber.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tools/whispermodel/WhisperModelWriter.h"

#include <QAbstractButton>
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

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace vesk::halvane;

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The CPU time the GUI thread (the caller), the chain thread and the whole process use from
// construction, reported as shares of one core over `seconds` of real time.
class CoreShares
{
public:
    explicit CoreShares(clockid_t chainClock)
        : m_chainClock(chainClock), m_gui(cpuSeconds(CLOCK_THREAD_CPUTIME_ID)), m_chain(cpuSeconds(chainClock)),
          m_process(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID))
    {
    }

    void report(benchmark::State &state, double seconds) const
    {
        state.counters["gui_core_pct"] = 100.0 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - m_gui) / seconds;
        state.counters["chain_core_pct"] = 100.0 * (cpuSeconds(m_chainClock) - m_chain) / seconds;
        state.counters["process_core_pct"] = 100.0 * (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - m_process) / seconds;
    }

private:
    clockid_t m_chainClock;
    double m_gui;
    double m_chain;
    double m_process;
};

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
    QHash<QString, std::uint64_t> layoutsByClass;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            ++paintsByClass[QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char('/')
                            + watched->objectName()];
        } else if (event->type() == QEvent::UpdateRequest) {
            ++layoutsByClass[QStringLiteral("(paint passes)")];
        } else if (event->type() == QEvent::LayoutRequest) {
            ++layouts;
            ++layoutsByClass[QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char('/')
                             + watched->objectName()];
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
        pthread_t chainThread = access.onChainThread([] { return pthread_self(); });
        pthread_getcpuclockid(chainThread, &chainClock);
        QObject::connect(access.radioDetector(), &VoiceActivityDetector::voiceDetected,
                         [this](const VoiceDetectionEvent &event) {
                             ++voices;
                             std::lock_guard<std::mutex> lock(detectionMutex);
                             if (detections.size() < 100000)
                                 detections.emplace(qRound64(event.timestamp * 1e6), std::chrono::steady_clock::now());
                         });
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

    MainWindow &window() { return *m_window; }
    QString dir() const { return m_dir.path(); }

    // Counted on the chain thread, read on this one.
    std::atomic<std::uint64_t> voices{0};
    std::atomic<std::uint64_t> spikes{0};
    std::atomic<std::uint64_t> correlations{0};
    clockid_t chainClock{};
    // When each radio detection (by its time on the audio clock, in microseconds) was made.
    std::mutex detectionMutex;
    std::map<qint64, std::chrono::steady_clock::time_point> detections;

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
        const std::uint64_t voices = window.voices, spikes = window.spikes, correlations = window.correlations;
        const CoreShares shares(window.chainClock);
        QElapsedTimer wall;
        wall.start();
        runFor(measureSeconds * 1000);
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        shares.report(state, seconds);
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
        for (auto it = repaints.layoutsByClass.cbegin(); it != repaints.layoutsByClass.cend(); ++it)
            fprintf(stderr, "layouts %8llu %s\n", static_cast<unsigned long long>(it.value()), qPrintable(it.key()));
    }
}

// Tails a growing events.jsonl every 5 ms and notes when each voice_detected line appeared.
class EventLineWatcher
{
public:
    explicit EventLineWatcher(const QString &path) : m_path(path)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~EventLineWatcher() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // By the line's timestamp in microseconds; read after stop().
    std::map<qint64, std::chrono::steady_clock::time_point> seen;

private:
    void run()
    {
        QFile file(m_path);
        QByteArray pending;
        while (!m_stop) {
            if (!file.isOpen())
                file.open(QIODevice::ReadOnly);
            if (file.isOpen()) {
                pending += file.readAll();
                const auto now = std::chrono::steady_clock::now();
                qsizetype end;
                while ((end = pending.indexOf('\n')) >= 0) {
                    const QByteArray line = pending.left(end);
                    pending.remove(0, end + 1);
                    if (!line.contains("\"voice_detected\""))
                        continue;
                    const qsizetype at = line.indexOf("\"timestamp\":");
                    if (at >= 0) {
                        const QByteArray value = line.mid(at + 12).split(',').first().split('}').first();
                        seen.emplace(qRound64(value.toDouble() * 1e6), now);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QString m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_WindowRecording(benchmark::State &state)
{
    const bool withModel = state.range(0) != 0;
    const int hogCount = int(state.range(1));
    const int measureSeconds = 20;
    RunningWindow window;
    QString error;
    if (!window.start(error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    MainWindowTestAccess access(window.window());
    if (withModel) {
        const QString model = window.dir() + QStringLiteral("/ggml-fixed.bin");
        WhisperModelWriter::Options options;
        options.fixedText = std::string(" hello");
        if (!WhisperModelWriter::write(model, options).isEmpty() || !access.transcriber()->loadModel(model)) {
            state.SkipWithError("the generated speech model did not load");
            return;
        }
    }
    std::vector<std::unique_ptr<QProcess>> hogs;
    for (int i = 0; i < hogCount; ++i) {
        hogs.push_back(std::make_unique<QProcess>());
        hogs.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        hogs.back()->waitForStarted();
    }
    runFor(3000); // warm-up

    auto *rec = window.window().findChild<QAbstractButton *>(QStringLiteral("recButton"));
    rec->click();
    const QString folder = access.recorder()->sessionDirectory();
    const auto csvRows = [&folder] {
        QFile csv(folder + QStringLiteral("/emf_timeline.csv"));
        return csv.open(QIODevice::ReadOnly) ? csv.readAll().count('\n') : 0;
    };
    EventLineWatcher watcher(folder + QStringLiteral("/events.jsonl"));
    runFor(2000); // the recording under way
    for (auto _ : state) {
        const qint64 rowsBefore = csvRows();
        const CoreShares shares(window.chainClock);
        QElapsedTimer wall;
        wall.start();
        runFor(measureSeconds * 1000);
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        state.counters["meter_rows_per_s"] = double(csvRows() - rowsBefore) / seconds;
        shares.report(state, seconds);
    }
    window.window().findChild<QAbstractButton *>(QStringLiteral("stopRecButton"))->click();
    watcher.stop();
    for (auto &hog : hogs) {
        hog->kill();
        hog->waitForFinished();
    }

    std::vector<double> lagsMs;
    {
        std::lock_guard<std::mutex> lock(window.detectionMutex);
        for (const auto &[timestamp, written] : watcher.seen) {
            const auto detected = window.detections.find(timestamp);
            if (detected != window.detections.end())
                lagsMs.push_back(std::chrono::duration<double, std::milli>(written - detected->second).count());
        }
    }
    std::sort(lagsMs.begin(), lagsMs.end());
    state.counters["detections_matched"] = double(lagsMs.size());
    if (!lagsMs.empty()) {
        state.counters["detection_to_line_p95_ms"] = lagsMs[std::size_t(0.95 * double(lagsMs.size() - 1))];
        state.counters["detection_to_line_max_ms"] = lagsMs.back();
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
BENCHMARK(BM_WindowRecording)
    ->ArgNames({"model", "hogs"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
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
