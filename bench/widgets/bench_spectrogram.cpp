// The review's spectrogram on an hour of 48 kHz sweep audio (a 330 MiB WAV, made once and read
// from the page cache as a just-recorded session is), in a 1248 x 300 widget:
// - FirstScreen: from setting the file to a screen of the whole hour drawn with every tile of
//   its level (the file opened, ~1200 windows read and transformed on the source's threads).
// - PanFrame / ZoomFrame: one frame while the user pans (2 % of the screen a frame) or zooms
//   (10 % a frame, in and out) at a given screen span: the GUI thread's paint, with the tiles
//   of new ground arriving from the source's threads meanwhile (coarser ones standing in).
// - CacheBound: a long pan over the hour at 10 s a screen; the cache's bytes against its budget.
#include "session/WavFileWriter.h"
#include "session/WavSliceReader.h"
#include "widgets/SpectrogramKernel.h"
#include "widgets/SpectrogramTile.h"
#include "widgets/SpectrogramTileSource.h"
#include "widgets/SpectrogramWidget.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace vesk::halvane;

namespace {

constexpr unsigned kRate = 48000;
constexpr double kHour = 3600.0;

QTemporaryDir *folder()
{
    static QTemporaryDir dir;
    return &dir;
}

// Noise with a tone that wanders over the voice band, written a second at a time.
const QString &hourWav()
{
    static const QString path = [] {
        const QString p = folder()->filePath(QStringLiteral("audio_sweep.wav"));
        WavFileWriter writer;
        writer.open(p, false);
        writer.writeHeader(kRate);
        std::vector<float> second(kRate);
        QRandomGenerator random(7);
        double phase = 0.0;
        for (int s = 0; s < int(kHour); ++s) {
            const double hz = 300.0 + 3000.0 * (0.5 + 0.5 * std::sin(s / 30.0));
            for (unsigned i = 0; i < kRate; ++i) {
                phase += 2.0 * M_PI * hz / kRate;
                second[i] = float(0.3 * std::sin(phase) + 0.05 * (random.generateDouble() - 0.5));
            }
            writer.appendSamples(second.data(), second.size());
        }
        writer.finish();
        return p;
    }();
    return path;
}

std::unique_ptr<SpectrogramWidget> makeView()
{
    auto view = std::make_unique<SpectrogramWidget>();
    view->resize(SpectrogramWidget::kAxisWidth + 1200, SpectrogramWidget::kMarkBand + 284);
    return view;
}

// Runs the event loop until the view is drawn with every tile of its level, drawing it again
// whenever a tile arrives, as the widget's repaints do.
void completeView(SpectrogramWidget &view)
{
    const auto done = [&view] { return view.tiles()->isOpen() && view.renderView() == 0; };
    if (done())
        return;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    QObject::connect(view.tiles(), &SpectrogramTileSource::opened, &loop, check);
    QObject::connect(view.tiles(), &SpectrogramTileSource::tileReady, &loop, check);
    loop.exec();
}

// One tile computed on the calling thread: state.range(0) is its level (17: the whole hour on
// 1200 pixels; 8: a minute; 0: 10 ms).
void BM_SpectrogramTile(benchmark::State &state)
{
    const int level = int(state.range(0));
    WavSliceReader reader;
    reader.open(hourWav());
    SpectrogramKernel kernel;
    std::vector<float> scratch;
    SpectrogramTile tile;
    std::int64_t index = 0;
    const std::int64_t tiles = std::max<std::int64_t>(1, reader.frames() / (SpectrogramTile::hop(level) * SpectrogramTile::kColumns));
    for (auto _ : state) {
        computeSpectrogramTile(reader, kernel, {level, index}, scratch, tile);
        index = (index + 1) % tiles;
    }
}
BENCHMARK(BM_SpectrogramTile)->Arg(17)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SpectrogramFirstScreen(benchmark::State &state)
{
    const QString &path = hourWav();
    for (auto _ : state) {
        state.PauseTiming();
        auto view = makeView();
        state.ResumeTiming();
        view->setSource(path);
        view->setVisibleRange(0.0, kHour);
        completeView(*view);
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpectrogramFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(5);

// state.range(0): the screen's span in milliseconds.
void BM_SpectrogramPanFrame(benchmark::State &state)
{
    const double span = state.range(0) / 1000.0;
    auto view = makeView();
    view->setSource(hourWav());
    double from = 1000.0;
    view->setVisibleRange(from, from + span);
    completeView(*view);
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    std::int64_t frames = 0;
    for (auto _ : state) {
        from += span * 0.02;
        view->setVisibleRange(from, from + span);
        QCoreApplication::processEvents(); // tiles that arrived meanwhile
        view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpectrogramPanFrame)->Arg(10)->Arg(1000)->Arg(60000)->Arg(3600000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpectrogramZoomFrame(benchmark::State &state)
{
    const double span = state.range(0) / 1000.0;
    auto view = makeView();
    view->setSource(hourWav());
    const double middle = 1800.0;
    view->setVisibleRange(middle - span / 2, middle + span / 2);
    completeView(*view);
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    double now = span;
    int direction = 1;
    int step = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        // Ten frames in, ten out, around the middle.
        now *= direction > 0 ? 0.9 : 1 / 0.9;
        if (++step % 10 == 0)
            direction = -direction;
        view->setVisibleRange(middle - now / 2, middle + now / 2);
        QCoreApplication::processEvents();
        view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpectrogramZoomFrame)->Arg(10)->Arg(1000)->Arg(60000)->Arg(3600000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpectrogramCacheBound(benchmark::State &state)
{
    for (auto _ : state) {
        auto view = makeView();
        view->setSource(hourWav());
        std::size_t most = 0;
        for (double from = 0.0; from < 600.0; from += 5.0) {
            view->setVisibleRange(from, from + 10.0);
            completeView(*view);
            most = std::max(most, view->tiles()->cache().bytes());
        }
        state.counters["budget_MiB"] = double(view->tiles()->cache().budgetBytes()) / (1 << 20);
        state.counters["most_MiB"] = double(most) / (1 << 20);
        state.counters["tiles"] = double(view->tiles()->cache().size());
    }
}
BENCHMARK(BM_SpectrogramCacheBound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
