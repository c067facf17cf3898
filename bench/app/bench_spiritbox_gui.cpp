// The GUI thread's share of the spirit box's signal chain while it sweeps FM at 2.4 MS/s. For
// every 4096-sample WFM block the GUI thread takes the queued iqSamplesReady emitted by a
// sender thread (a real cross-thread emit of the chain's SweepEngine signal), demodulates it
// to 48 kHz audio, writes that into the playback ring buffer, runs the radio voice detector
// on it, and once per
// 30 ms step (4096 / 2.4e6 s per block, so about 17.6 blocks) hands the step's power to a
// shown waterfall through the queued sweepStatusUpdated; the repaint that addSweepData
// schedules runs on the same thread. A consumer thread drains the ring in 512-frame buffers
// as the audio callback does, so it never fills.
//
// Counters, per block: gui_us_per_block, the GUI thread's CPU time (also the CPU column),
// everything it did: event dispatch, slot calls, freeing the queued copy, demodulation, ring
// write, the status event, addSweepData and the paint; core_share_pct, that time as a share
// of one core at real time (a block lasts 1.707 ms); sender_us_per_block, the sender
// thread's side of the queued emit (copying the block into the event and posting it), which
// the sweep thread pays, not the GUI thread. paints_per_step and blocks_per_step check the
// set-up.
// Arguments: history = rows already in the waterfall (0, or full at 200, its steady state
// after ten minutes); paced = 0 sends the next block as soon as the GUI thread took the
// last one, 1 sends blocks at the receiver's real rate.
// Two parts on their own show where the time goes: BM_PartDemodulateAndWrite (a direct call,
// no queue) and BM_PartWaterfallStep (addSweepData plus a forced paint, per step and spread
// over a step's blocks); the rest of the whole is event delivery and waking up.
#include "app/SignalChain.h"
#include "audio/AudioDemodulator.h"
#include "audio/AudioOutputManager.h"
#include "audio/AudioRingBuffer.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepProfile.h"
#include "widgets/SweepVisualizerWidget.h"

#include <QApplication>
#include <QEvent>
#include <QSemaphore>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

using namespace vesk::halvane;

namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kOutputFrames = 512;
constexpr int kHistoryRows = SweepVisualizerWidget::kMaxHistoryRows;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Consecutive blocks of a WFM station 200 kHz off centre carrying a 1 kHz tone, in noise.
std::vector<IqSamples> wfmBlocks(double sdrRate, std::size_t count)
{
    std::vector<IqSamples> blocks(count, IqSamples(kBlock));
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    double phase = 0.0;
    std::size_t n = 0;
    for (IqSamples &block : blocks) {
        for (auto &sample : block) {
            const double t = double(n++) / sdrRate;
            phase += 2.0 * M_PI * (200e3 + 75e3 * std::sin(2.0 * M_PI * 1e3 * t)) / sdrRate;
            phase = std::fmod(phase, 2.0 * M_PI);
            sample = std::polar(0.25f, float(phase)) + std::complex<float>(noise(rng), noise(rng));
        }
    }
    return blocks;
}

// Counts the waterfall's paint events.
class PaintCounter : public QObject
{
public:
    std::uint64_t paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void BM_GuiThreadPerBlock(benchmark::State &state)
{
    const int historyRows = int(state.range(0));
    const bool paced = state.range(1) != 0;

    const SweepProfile profile = SweepProfile::createFMBroadcast();
    SignalChain chain; // its receiver is never opened: the sender thread emits the engine's signals
    chain.applyProfile(profile);
    SweepEngine &engine = *chain.sweepEngine();
    const QVector<SweepEngine::FrequencyStep> steps = engine.steps();
    const auto totalSteps = std::uint32_t(steps.size());
    const double sdrRate = profile.sdrSampleRate();
    const double blockSeconds = double(kBlock) / sdrRate;
    const double stepSeconds = double(profile.dwellTimeMs()) / 1000.0;

    // The output is not opened: the consumer thread below drains its ring as the callback would.
    AudioRingBuffer *ring = chain.audioOutput()->ringBuffer();

    SweepVisualizerWidget waterfall;
    waterfall.resize(900, 450); // about its size in the 1400 x 900 main window
    for (int row = 0; row < historyRows; ++row) {
        for (std::uint32_t step = 0; step < totalSteps; ++step)
            waterfall.addSweepData(steps[int(step)].freqHz, -80.0 + 0.5 * double((row + step) % 140),
                                   (step + 1) % totalSteps, totalSteps);
    }
    PaintCounter paintCounter;
    waterfall.installEventFilter(&paintCounter);
    waterfall.show();
    QCoreApplication::processEvents();

    // The bookkeeping below (a count and a credit) comes after the chain's own receivers.
    std::uint64_t blocksTaken = 0;
    std::uint64_t stepsShown = 0;
    QSemaphore credits(1); // the sender waits for the GUI thread to take each block
    QObject::connect(chain.demodulator(), &AudioDemodulator::audioReady,
                     [&blocksTaken, &credits](const std::vector<float> &, double, quint32) {
                         ++blocksTaken;
                         credits.release();
                     });
    QObject::connect(&engine, &SweepEngine::sweepStatusUpdated, &waterfall,
                     [&waterfall, &stepsShown](const SweepStatus &status) {
                         waterfall.addSweepData(status.currentFreqHz, status.powerDb,
                                                status.currentStep, status.totalSteps);
                         ++stepsShown;
                     });

    std::atomic<bool> running{true};
    std::thread consumer([ring, &running] {
        std::vector<float> buffer(kOutputFrames);
        while (running.load()) {
            while (ring->availableRead() > 0)
                AudioOutputManager::renderOutput(*ring, buffer.data(), buffer.size(), 0.8f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const std::vector<IqSamples> blocks = wfmBlocks(sdrRate, 16);
    std::uint64_t blocksSent = 0;
    double senderCpuSeconds = 0.0;
    std::thread sender([&] {
        const double cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t stepIndex = 0;
        double nextStepEnd = stepSeconds;
        while (true) {
            credits.acquire();
            if (!running.load())
                break;
            if (paced) {
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(double(blocksSent) * blockSeconds)));
            }
            const SweepEngine::FrequencyStep &step = steps[int(stepIndex)];
            emit engine.iqSamplesReady(blocks[blocksSent % blocks.size()], step.freqHz, step.demodMode);
            ++blocksSent;
            if (double(blocksSent) * blockSeconds >= nextStepEnd) {
                nextStepEnd += stepSeconds;
                stepIndex = (stepIndex + 1) % totalSteps;
                SweepStatus status;
                status.currentFreqHz = step.freqHz;
                status.currentStep = stepIndex;
                status.totalSteps = totalSteps;
                status.powerDb = -75.0 + double(blocksSent % 60);
                status.demodMode = step.demodMode;
                status.isSweeping = true;
                emit engine.sweepStatusUpdated(status);
            }
        }
        senderCpuSeconds = threadCpuSeconds() - cpuStart;
    });

    // Settle: the first blocks grow the pipeline's scratch buffer and the first paint
    // builds font caches.
    while (blocksTaken < 64)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    const std::uint64_t blocksBefore = blocksTaken;
    const std::uint64_t stepsBefore = stepsShown;
    const std::uint64_t paintsBefore = paintCounter.paints;
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        const std::uint64_t target = blocksTaken + 1;
        while (blocksTaken < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double guiCpuSeconds = threadCpuSeconds() - cpuBefore;
    const double blocksMeasured = double(blocksTaken - blocksBefore);
    const double stepsMeasured = double(stepsShown - stepsBefore);
    const double paintsMeasured = double(paintCounter.paints - paintsBefore);

    running.store(false);
    credits.release();
    sender.join();
    consumer.join();
    QCoreApplication::processEvents(); // what is still queued refers to this fixture

    const double guiSecondsPerBlock = guiCpuSeconds / blocksMeasured;
    state.counters["gui_us_per_block"] = guiSecondsPerBlock * 1e6;
    state.counters["core_share_pct"] = 100.0 * guiSecondsPerBlock / blockSeconds;
    state.counters["sender_us_per_block"] = senderCpuSeconds / double(blocksSent) * 1e6;
    state.counters["blocks_per_step"] = stepsMeasured > 0 ? blocksMeasured / stepsMeasured : 0.0;
    state.counters["paints_per_step"] = stepsMeasured > 0 ? paintsMeasured / stepsMeasured : 0.0;
}

// --- the parts, to see where the time goes ----------------------------------------------

// Demodulation of one block and the ring write, called directly on this thread.
void BM_PartDemodulateAndWrite(benchmark::State &state)
{
    const SweepProfile profile = SweepProfile::createFMBroadcast();
    AudioDemodulator demodulator;
    demodulator.setAudioSampleRate(profile.audioSampleRate());
    demodulator.setSdrSampleRate(profile.sdrSampleRate());
    AudioRingBuffer ring(131072);
    QObject::connect(&demodulator, &AudioDemodulator::audioReady,
                     [&ring](const std::vector<float> &samples, double, quint32) {
                         ring.write(samples.data(), samples.size());
                     });
    const std::vector<IqSamples> blocks = wfmBlocks(profile.sdrSampleRate(), 16);
    std::vector<float> drain(kOutputFrames);
    std::size_t n = 0;
    for (auto _ : state) {
        demodulator.processIQSamples(blocks[n++ % blocks.size()], 94.6e6, DemodulationMode::WFM);
        state.PauseTiming();
        while (ring.read(drain.data(), drain.size()) > 0) {
        }
        state.ResumeTiming();
    }
}

// One step's waterfall update: addSweepData and the paint it causes, forced at once.
// step_share_per_block spreads it over the step's blocks.
void BM_PartWaterfallStep(benchmark::State &state)
{
    const SweepProfile profile = SweepProfile::createFMBroadcast();
    const std::uint32_t totalSteps = profile.totalSteps();
    SweepVisualizerWidget waterfall;
    waterfall.resize(900, 450);
    for (int row = 0; row < int(state.range(0)); ++row) {
        for (std::uint32_t step = 0; step < totalSteps; ++step)
            waterfall.addSweepData(0.0, -80.0 + 0.5 * double((row + step) % 140), (step + 1) % totalSteps,
                                   totalSteps);
    }
    waterfall.show();
    QCoreApplication::processEvents();
    std::uint32_t step = 0;
    for (auto _ : state) {
        step = (step + 1) % totalSteps;
        waterfall.addSweepData(0.0, -60.0 + double(step % 40), step, totalSteps);
        waterfall.repaint();
    }
    const double blocksPerStep = double(profile.dwellTimeMs()) / 1000.0
                                 / (double(kBlock) / profile.sdrSampleRate());
    // Seconds per block, printed with an SI prefix (e.g. 17u = 17 us).
    state.counters["step_share_per_block"] = benchmark::Counter(
        double(state.iterations()) * blocksPerStep, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_PartDemodulateAndWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartWaterfallStep)->ArgName("history")->Arg(0)->Arg(kHistoryRows)->Unit(benchmark::kMicrosecond);

// Unpaced runs as long as Google Benchmark wants; each paced run is ~5 s of real time.
BENCHMARK(BM_GuiThreadPerBlock)
    ->ArgNames({"history", "paced"})
    ->Args({0, 0})
    ->Args({kHistoryRows, 0})
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiThreadPerBlock)
    ->ArgNames({"history", "paced"})
    ->Args({0, 1})
    ->Args({kHistoryRows, 1})
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.info=false"); // the engines' log lines are not measured
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
