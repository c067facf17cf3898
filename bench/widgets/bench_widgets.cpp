// The live displays' paint time at their sizes in the 1400 x 900 main window (waterfall
// about 900 x 450, waveform 900 x 225, EMF timeline 300 x 300 in its dock, detection log
// 1400 x 180 in the bottom dock), each full of data as after a long night: 200 waterfall
// rows, 4096 samples, 600 readings, 1000 log entries. A paint is the widget drawn into an
// image, as Qt's raster backing store draws it; the transfer to the screen is not counted.
// Beside them, the cost of one data call, which the pacer now keeps free of painting:
// an audio block for the waveform and a finding for the detection log (at 1000 entries,
// so each also drops the oldest).
#include "widgets/AudioWaveformWidget.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/EMFTimelineWidget.h"
#include "widgets/SweepVisualizerWidget.h"

#include <QApplication>
#include <QImage>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <vector>

using namespace vesk::halvane;

namespace {

void paintInto(QWidget &widget, QImage &image)
{
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

QImage canvas(const QWidget &widget)
{
    return QImage(widget.size(), QImage::Format_ARGB32_Premultiplied);
}

// One sweep step and the waterfall's next paint. steps = steps per cycle: 100 is about an
// FM sweep (one history row redrawn every 100 paints), 1 commits a row at every step.
void BM_PaintWaterfall(benchmark::State &state)
{
    const auto steps = static_cast<std::uint32_t>(state.range(0));
    SweepVisualizerWidget widget;
    widget.resize(900, 450);
    QRandomGenerator random(3);
    std::uint32_t step = 0;
    for (int i = 0; i < 200 * int(steps) + int(steps) / 2; ++i, step = (step + 1) % steps)
        widget.addSweepData(0.0, -85.0 + random.bounded(80.0), step, steps);
    QImage image = canvas(widget);
    paintInto(widget, image);
    for (auto _ : state) {
        widget.addSweepData(0.0, -85.0 + random.bounded(80.0), step, steps);
        step = (step + 1) % steps;
        paintInto(widget, image);
    }
}
BENCHMARK(BM_PaintWaterfall)->Arg(100)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PaintWaveform(benchmark::State &state)
{
    AudioWaveformWidget widget;
    widget.resize(900, 225);
    std::vector<float> block(4096);
    QRandomGenerator random(5);
    for (float &s : block)
        s = float(random.bounded(1.6) - 0.8);
    widget.addAudioSamples(block);
    widget.setVADMetrics(-20.0f, 0.1f, 0.3f, 0.62f);
    QImage image = canvas(widget);
    for (auto _ : state)
        paintInto(widget, image);
}
BENCHMARK(BM_PaintWaveform)->Unit(benchmark::kMicrosecond);

void BM_PaintTimeline(benchmark::State &state)
{
    EMFTimelineWidget widget;
    widget.resize(300, 300);
    for (int i = 0; i < 600; ++i)
        widget.addReading(0.1 * i, 1.0 + 0.5 * std::sin(0.05 * i) + (i % 20 == 0 ? 6.0 : 0.0), i % 20 == 0);
    QImage image = canvas(widget);
    for (auto _ : state)
        paintInto(widget, image);
}
BENCHMARK(BM_PaintTimeline)->Unit(benchmark::kMicrosecond);

void BM_PaintDetectionLog(benchmark::State &state)
{
    DetectionLogWidget widget;
    widget.resize(1400, 180);
    widget.show();
    for (int i = 0; i < 1000; ++i)
        widget.addVoiceEvent(i, 88e6 + 1e5 * (i % 200), 0.7f);
    QCoreApplication::processEvents();
    QImage image = canvas(widget);
    for (auto _ : state)
        paintInto(widget, image);
    widget.hide();
}
BENCHMARK(BM_PaintDetectionLog)->Unit(benchmark::kMicrosecond);

// One 512-sample audio block into the waveform (about 600 a second while sweeping FM).
void BM_WaveformBlock(benchmark::State &state)
{
    AudioWaveformWidget widget;
    std::vector<float> block(512, 0.25f);
    for (auto _ : state)
        widget.addAudioSamples(block);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WaveformBlock)->Unit(benchmark::kMicrosecond);

// One finding into a shown detection log already holding 1000 entries, events handled
// once a frame's worth of findings (range: findings per frame).
void BM_DetectionLogEntry(benchmark::State &state)
{
    DetectionLogWidget widget;
    widget.resize(1400, 180);
    widget.show();
    int t = 0;
    for (; t < 1000; ++t)
        widget.addEMFSpike(t, 2.5);
    QCoreApplication::processEvents();
    const int perFrame = int(state.range(0));
    for (auto _ : state) {
        widget.addEMFSpike(t++, 2.5);
        if (t % perFrame == 0)
            QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
    widget.hide();
}
BENCHMARK(BM_DetectionLogEntry)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// 20 000 findings into a shown log, events handled after every tenth: the time it takes
// and how much the resident memory grew (entries are capped at 1000, the view with them).
void BM_DetectionLog20000(benchmark::State &state)
{
    for (auto _ : state) {
        DetectionLogWidget widget;
        widget.resize(1400, 180);
        widget.show();
        QCoreApplication::processEvents();
        const long before = residentKiB();
        for (int t = 0; t < 20000; ++t) {
            widget.addTranscription(t, QStringLiteral("is anyone there %1").arg(t), 0.8f);
            if (t % 10 == 9)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        state.counters["rss_growth_MiB"] = double(residentKiB() - before) / 1024.0;
        widget.hide();
    }
}
BENCHMARK(BM_DetectionLog20000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
