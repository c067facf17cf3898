// The Session Review window on a generated one-hour session (36 000 EMF rows, 10 000 events,
// 2 000 snippets), offscreen.
//
// BM_ReviewLoadUntilUsable: from asking the reader for the folder until the window has shown
// the session and painted once (read_ms is the worker's share).
// BM_ReviewPan/<span s>: one drag step of the plot (a shift of 4 pixel columns) and the
// synchronous repaint it causes; frames_per_s is the redraw rate while panning.
// BM_ChartsUndecimatedPan: the same pan on a plain Qt Charts line series holding all 36 000
// readings, which is what the plot avoids by handing the chart only the visible columns.
// BM_ReportExport: the HTML report of a session of 980 000 events, from the click until the
// file is whole; longest_stall_ms is the longest the window's thread went without handling
// a 5 ms timer meanwhile, rss_growth_mb what the process grew by while writing.
#include "app/SessionReportExport.h"
#include "app/SessionReviewWindow.h"
#include "session/SessionFolderReader.h"
#include "tests/support/SyntheticSession.h"
#include "widgets/SessionTimelinePlot.h"

#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QTimer>
#include <QValueAxis>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace vesk::halvane;

namespace {

// The statics generate the session once per process, on the first call, and keep it until exit;
// every benchmark reads this one folder. A failed write stops the program.
QString sessionFolder()
{
    static QTemporaryDir dir;
    static const bool written = test::writeSyntheticSession(dir.path(), 36000, 10000, 2000);
    if (!written)
        qFatal("could not write the generated session");
    return dir.path();
}

// Starts an asynchronous read and spins a local event loop until finished delivers the session;
// failed stops the program. With readMs given, it gets the time from read() until the session
// arrives.
std::shared_ptr<const RecordedSession> readSession(double *readMs = nullptr)
{
    SessionFolderReader reader;
    std::shared_ptr<const RecordedSession> result;
    QEventLoop loop;
    QObject::connect(&reader, &SessionFolderReader::finished, &loop,
                     [&](std::shared_ptr<const RecordedSession> session) {
                         result = std::move(session);
                         loop.quit();
                     });
    QObject::connect(&reader, &SessionFolderReader::failed, &loop, [&](const QString &error) {
        qFatal("%s", qPrintable(error));
    });
    QElapsedTimer timer;
    timer.start();
    reader.read(sessionFolder());
    loop.exec();
    if (readMs)
        *readMs = timer.nsecsElapsed() / 1e6;
    return result;
}

void BM_ReviewLoadUntilUsable(benchmark::State &state)
{
    // Generating the session here keeps that one-off cost out of the timed iterations.
    sessionFolder();
    double readMs = 0.0;
    for (auto _ : state) {
        SessionReviewWindow window;
        window.resize(1400, 900);
        window.show();
        // The window's first show is handled before the read starts, so it is not counted as
        // loading.
        QApplication::processEvents();
        auto session = readSession(&readMs);
        window.showSession(session);
        window.repaint();
        QApplication::processEvents();
        benchmark::DoNotOptimize(window.session());
    }
    // readMs is overwritten each iteration, so this is the last iteration's read.
    state.counters["read_ms"] = readMs;
}
BENCHMARK(BM_ReviewLoadUntilUsable)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ReviewPan(benchmark::State &state)
{
    SessionReviewWindow window;
    window.resize(1400, 900);
    window.show();
    window.showSession(readSession());
    auto *plot = window.findChild<SessionTimelinePlot *>(QStringLiteral("reviewPlot"));
    QApplication::processEvents();
    const double span = double(state.range(0));
    plot->setVisibleRange(0.0, span);
    // Seconds per four pixel columns: a 600 s span over a viewport 1400 pixels wide steps about
    // 1.71 s; max(1, …) keeps a zero width from dividing by zero.
    double step = 4.0 * span / std::max(1, plot->viewport()->width());
    double from = 0.0;
    for (auto _ : state) {
        from += step;
        // Past either end the pan reverses: the overshooting step is undone and one step taken the
        // other way.
        if (from + span > plot->sessionLength() || from < 0.0) {
            step = -step;
            from += 2 * step;
        }
        plot->setVisibleRange(from, from + span);
        // repaint() draws at once rather than at a later event, so each iteration times one full
        // frame.
        plot->viewport()->repaint();
    }
    // kIsRate divides the iteration count by the elapsed time, giving repaints per second.
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // How many points the plot drew for the last visible range.
    state.counters["trace_points"] = plot->shownTracePoints();
}
BENCHMARK(BM_ReviewPan)->Arg(60)->Arg(600)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChartsUndecimatedPan(benchmark::State &state)
{
    auto session = readSession();
    QChartView view;
    auto *chart = new QChart();
    chart->setAnimationOptions(QChart::NoAnimation);
    view.setChart(chart);
    auto *series = new QLineSeries(chart);
    QList<QPointF> points;
    // Every reading goes into the series, with no reduction to the visible columns.
    for (const RecordedEmfSample &sample : session->emf)
        points.append(QPointF(sample.sessionTime, sample.milligauss));
    series->replace(points);
    chart->addSeries(series);
    chart->createDefaultAxes();
    auto *axis = qobject_cast<QValueAxis *>(chart->axes(Qt::Horizontal).constFirst());
    view.resize(1400, 500);
    view.show();
    QApplication::processEvents();
    double from = 0.0;
    const double span = 3600.0;
    for (auto _ : state) {
        // from cycles 10, 20, …, 90, 0 with the whole hour in view, so each repaint draws every
        // point.
        from = std::fmod(from + 10.0, 100.0);
        axis->setRange(from, from + span);
        view.viewport()->repaint();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChartsUndecimatedPan)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Resident set size in MiB from the VmRSS line of /proc/self/status, given there in kB; 0 when no
// such line is read.
double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
    }
    return 0.0;
}

static void BM_ReportExport(benchmark::State &state)
{
    auto session = std::make_shared<RecordedSession>();
    session->name = QStringLiteral("Night of 980 000 events");
    session->durationSeconds = 9800.0;
    // Events 0.01 s apart fill the 9800 s; every fourth, from i = 0, is a transcription with text,
    // the other three voice events.
    for (int i = 0; i < 980000; ++i) {
        RecordedEvent event;
        event.kind = i % 4 ? RecordedEventKind::Voice : RecordedEventKind::Transcription;
        event.sessionTime = i * 0.01;
        event.frequencyHz = 98.1e6;
        event.score = 0.5;
        if (event.kind == RecordedEventKind::Transcription)
            event.text = QStringLiteral("is anyone here with us tonight");
        session->events.push_back(event);
    }
    SessionReviewWindow window;
    window.resize(1200, 800);
    window.show();
    window.showSession(session);
    QApplication::processEvents();
    QTemporaryDir dir;
    double longestStallMs = 0.0;
    double growthMb = 0.0;
    for (auto _ : state) {
        QEventLoop loop;
        // Connected to a loop made per iteration, so the connection goes with the loop and
        // finished ends only this iteration's wait.
        QObject::connect(window.reportExport(), &SessionReportExport::finished, &loop, &QEventLoop::quit);
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        // Each tick records the gap since the previous one and the largest resident size seen so
        // far.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStallMs = std::max(longestStallMs, sinceTick.nsecsElapsed() / 1e6);
            growthMb = std::max(growthMb, residentMb());
            sinceTick.restart();
        });
        const double before = residentMb();
        // growthMb holds the peak absolute size until the subtraction below turns it into growth;
        // it restarts each iteration, while longestStallMs keeps the longest over all iterations.
        growthMb = before;
        ticker.start(5);
        sinceTick.start();
        window.exportReport(dir.filePath(QStringLiteral("report.html")));
        loop.exec();
        ticker.stop();
        growthMb -= before;
    }
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["rss_growth_mb"] = growthMb;
}
BENCHMARK(BM_ReportExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    // Offscreen only when no platform is chosen and no display is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The QApplication exists before any benchmark builds widgets.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
