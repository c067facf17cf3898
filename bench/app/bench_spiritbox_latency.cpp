// How long a sample takes from the receiver to the output callback while the spirit box
// sweeps the FM Broadcast preset (WFM, 101 steps of 30 ms, 2.4 MS/s, 48 kHz audio, 512-frame
// output buffers). Everything is real: the simulated receiver loaded by SoapySDR and paced
// in real time, the program's signal chain (iqSamplesReady queued to the demodulator on the
// GUI thread, audioReady written straight into the ring buffer, then the radio voice
// detector), the waterfall fed by the queued sweepStatusUpdated as the window feeds it, and
// PortAudio playing into a private PulseAudio null sink.
//
// Each block's last sample is followed:
// - left the receiver: a direct connection to iqSamplesReady on the sweep thread notes the
//   steady clock as the block is handed out, right after the read returned;
// - written: after the chain's ring write and voice detector on the GUI thread, the ring's
//   cumulative position of that sample (the ring never fills here: playback drains it);
// - left the output callback: a poller thread watches the ring's read position every
//   0.25 ms and notes when the callback has taken the sample.
// After 1 s of settling, 10 s of blocks are measured. Counters (milliseconds): median_ms,
// p99_ms and max_ms from the receiver to the callback; to_ring_* the part up to the ring
// write (queue and demodulation); in_ring_* the wait in the ring for the callback;
// settled_* the second half of the window only. The sweep starts with a backlog in the ring
// (the receiver's samples from stream activation until the sweep thread's first read come
// as a burst, and the GUI thread's first blocks wait behind start-up work), and the ring
// only loses it at about 11 ms per second: block-averaging keeps 81 of every 81.92 audio
// samples, so the sweep delivers ~1.1 % less audio than the callback plays. The early
// blocks of the window therefore set p99; settled_* shows the chain without them. What
// PulseAudio holds after the callback, as pactl reports for our sink input in mid-run:
// pulse_buffer_ms (the stream's queue in the server) and pulse_sink_ms (the null sink).
#include "app/SignalChain.h"
#include "audio/AudioDemodulator.h"
#include "audio/AudioOutputManager.h"
#include "audio/AudioRingBuffer.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepProfile.h"
#include "tests/support/PulseAudioSimulation.h"
#include "widgets/SweepVisualizerWidget.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vesk::halvane;
using vesk::halvane::test::PulseAudioSimulation;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSettleMs = 1000;
constexpr int kMeasureMs = 10000;
constexpr std::size_t kMaxBlocks = 16384; // 11 s of 4096-sample blocks is about 6 500
constexpr std::int64_t kNotYet = -1;
constexpr std::size_t kDropped = ~std::size_t{0};

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Per-block times, each array filled by one thread and published by its count.
struct BlockLog
{
    std::vector<std::int64_t> leftReceiverNs = std::vector<std::int64_t>(kMaxBlocks, kNotYet);
    std::atomic<std::size_t> emitted{0}; // sweep thread

    std::vector<std::int64_t> writtenNs = std::vector<std::int64_t>(kMaxBlocks, kNotYet);
    std::vector<std::size_t> endPosition = std::vector<std::size_t>(kMaxBlocks, kDropped);
    std::atomic<std::size_t> written{0}; // GUI thread

    std::vector<std::int64_t> consumedNs = std::vector<std::int64_t>(kMaxBlocks, kNotYet); // poller
};

// Samples the ring's read position every 0.25 ms and stamps each written block whose last
// sample the callback has taken.
void pollConsumption(const AudioRingBuffer &ring, BlockLog &log, const std::atomic<bool> &running)
{
    std::size_t next = 0;
    while (running.load()) {
        const std::int64_t now = nowNs();
        const std::size_t readPosition = ring.readPosition();
        const std::size_t written = log.written.load(std::memory_order_acquire);
        while (next < written
               && (log.endPosition[next] == kDropped || log.endPosition[next] <= readPosition)) {
            if (log.endPosition[next] != kDropped)
                log.consumedNs[next] = now;
            ++next;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}

// "Buffer Latency" and "Sink Latency" of the first sink input, in ms; negative if absent.
std::pair<double, double> pulseLatencies()
{
    std::pair<double, double> result{-1.0, -1.0};
    FILE *pipe = popen("pactl list sink-inputs 2>/dev/null", "r");
    if (!pipe)
        return result;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        double usec = 0.0;
        if (result.first < 0 && std::sscanf(text.c_str(), " Buffer Latency: %lf usec", &usec) == 1)
            result.first = usec / 1000.0;
        else if (result.second < 0 && std::sscanf(text.c_str(), " Sink Latency: %lf usec", &usec) == 1)
            result.second = usec / 1000.0;
    }
    pclose(pipe);
    return result;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    const auto rank = std::size_t(std::max(0.0, std::ceil(p * double(values.size())) - 1.0));
    return values[std::min(rank, values.size() - 1)];
}

double median(const std::vector<double> &values)
{
    return percentile(values, 0.5);
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_SpiritBoxLatency(benchmark::State &state)
{
    // Before the first use of PortAudio or ALSA in the process.
    PulseAudioSimulation pulse;
    if (!pulse.start()) {
        state.SkipWithError(qPrintable(pulse.errorString()));
        return;
    }

    const SweepProfile profile = SweepProfile::createFMBroadcast();
    SignalChain chain;
    SweepEngine &engine = *chain.sweepEngine();
    SweepVisualizerWidget waterfall;
    waterfall.resize(900, 450);
    waterfall.show();
    AudioRingBuffer *ring = chain.audioOutput()->ringBuffer();
    auto log = std::make_unique<BlockLog>();

    // Stamped before anything else hears the block.
    QObject::connect(
        &engine, &SweepEngine::iqSamplesReady, &engine,
        [&log](const IqSamples &, double, DemodulationMode) {
            const std::size_t index = log->emitted.load(std::memory_order_relaxed);
            if (index < kMaxBlocks) {
                log->leftReceiverNs[index] = nowNs();
                log->emitted.store(index + 1, std::memory_order_release);
            }
        },
        Qt::DirectConnection);
    // After the chain's own receivers: where the block's last sample went in the ring.
    std::size_t writePosition = 0;
    QObject::connect(chain.demodulator(), &AudioDemodulator::audioReady,
                     [&log, &writePosition](const std::vector<float> &samples, double, quint32) {
                         writePosition += samples.size();
                         const std::size_t index = log->written.load(std::memory_order_relaxed);
                         if (index < kMaxBlocks) {
                             log->writtenNs[index] = nowNs();
                             if (!samples.empty())
                                 log->endPosition[index] = writePosition;
                             log->written.store(index + 1, std::memory_order_release);
                         }
                     });
    QObject::connect(&engine, &SweepEngine::sweepStatusUpdated, &waterfall,
                     [&waterfall](const SweepStatus &status) {
                         waterfall.addSweepData(status.currentFreqHz, status.powerDb,
                                                status.currentStep, status.totalSteps);
                     });

    chain.applyProfile(profile);
    const QList<SdrDeviceInfo> devices = SweepEngine::enumerateDevices();
    if (devices.isEmpty() || !engine.openDevice(devices.first())) {
        state.SkipWithError("the simulated receiver was not found (SOAPY_SDR_PLUGIN_PATH)");
        return;
    }
    if (!chain.openAudioOutput() || !chain.startPlayback()) {
        state.SkipWithError("PortAudio could not play into the simulated PulseAudio server");
        return;
    }

    std::atomic<bool> polling{true};
    std::thread poller(pollConsumption, std::cref(*ring), std::ref(*log), std::cref(polling));
    std::vector<double> pulseBuffer;
    std::vector<double> pulseSink;

    std::size_t first = 0;
    std::size_t last = 0;
    for (auto _ : state) {
        engine.startSweep();
        runFor(kSettleMs);
        first = log->emitted.load();
        // pactl asks the server mid-run, from its own thread so the GUI thread is not held.
        std::thread pactl([&pulseBuffer, &pulseSink] {
            for (int i = 0; i < 5; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                const auto [buffer, sink] = pulseLatencies();
                if (buffer >= 0)
                    pulseBuffer.push_back(buffer);
                if (sink >= 0)
                    pulseSink.push_back(sink);
            }
        });
        runFor(kMeasureMs);
        last = log->emitted.load();
        pactl.join();
        runFor(300); // the measured tail reaches the callback
        engine.stopSweep();
    }
    polling.store(false);
    poller.join();
    chain.shutdown();
    engine.closeDevice();
    QCoreApplication::processEvents();

    std::vector<double> total, toRing, inRing, settled;
    const std::int64_t settledFromNs = log->leftReceiverNs[first] + std::int64_t(kMeasureMs) * 500000;
    std::size_t dropped = 0;
    std::size_t unconsumed = 0;
    last = std::min(last, log->written.load());
    for (std::size_t i = first; i < last; ++i) {
        if (log->endPosition[i] == kDropped) {
            ++dropped;
            continue;
        }
        if (log->consumedNs[i] == kNotYet) {
            ++unconsumed;
            continue;
        }
        total.push_back(double(log->consumedNs[i] - log->leftReceiverNs[i]) * 1e-6);
        toRing.push_back(double(log->writtenNs[i] - log->leftReceiverNs[i]) * 1e-6);
        inRing.push_back(double(log->consumedNs[i] - log->writtenNs[i]) * 1e-6);
        if (log->leftReceiverNs[i] >= settledFromNs)
            settled.push_back(total.back());
    }
    if (total.empty()) {
        state.SkipWithError("no block reached the output callback");
        return;
    }
    state.counters["blocks"] = double(total.size());
    state.counters["dropped_blocks"] = double(dropped);
    state.counters["unplayed_blocks"] = double(unconsumed);
    state.counters["median_ms"] = median(total);
    state.counters["p99_ms"] = percentile(total, 0.99);
    state.counters["max_ms"] = percentile(total, 1.0);
    state.counters["settled_median_ms"] = median(settled);
    state.counters["settled_p99_ms"] = percentile(settled, 0.99);
    state.counters["to_ring_median_ms"] = median(toRing);
    state.counters["to_ring_p99_ms"] = percentile(toRing, 0.99);
    state.counters["in_ring_median_ms"] = median(inRing);
    state.counters["in_ring_p99_ms"] = percentile(inRing, 0.99);
    state.counters["pulse_buffer_ms"] = median(pulseBuffer);
    state.counters["pulse_sink_ms"] = median(pulseSink);
}

} // namespace

BENCHMARK(BM_SpiritBoxLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SOAPY_SDR_PLUGIN_PATH")) {
        qputenv("SOAPY_SDR_PLUGIN_PATH", VESK_SOAPY_MODULE_DIR);
        qputenv("SOAPY_SDR_ROOT", "/nonexistent");
    }
    qunsetenv("VESK_SIM_RECEIVER_ARGS"); // e.g. unpaced=1 would make the receiver run ahead of time
    qputenv("QT_LOGGING_RULES", "*.info=false");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
