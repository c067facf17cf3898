// The sweep engine against the unpaced simulated receiver (every read filled at once, so
// the engine and the receiver's synthesis are all that limit the rate):
// - BM_SweepRate: completed steps per second over the FM broadcast list, dwell 0 and 30 ms.
// - BM_SweepBlocks: IQ samples per second through the sweep thread with a long dwell,
//   i.e. read + copy + queued emit + power per block, as ns per sample.
// - The same block's parts one by one, in ns per sample: the receiver read, the copy into
//   the emitted vector, the queued emit, and the power measurement.
// - BM_ChannelPower: the step's channel power per 4096-sample block (window, FFT, bin sum)
//   in µs, with the share of one core it takes at 2.4 MS/s; BM_ChannelPlans: making the
//   transforms, once per sweep run.
// The SoapySDR module folder defaults to the build's; SOAPY_SDR_PLUGIN_PATH overrides it.
#include "sdr/BlockPower.h"
#include "sdr/ChannelPower.h"
#include "sdr/IqSamples.h"
#include "sdr/StepExpansion.h"
#include "sdr/SweepEngine.h"

#include <QCoreApplication>
#include <QThread>

#include <SoapySDR/Constants.h>
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <complex>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace vesk::halvane;

namespace {

constexpr std::size_t kBlock = 4096;
const QByteArray kUnpaced = "unpaced=1";

void perSampleCounters(benchmark::State &state, double samplesPerIteration)
{
    state.SetItemsProcessed(int64_t(double(state.iterations()) * samplesPerIteration));
    // Seconds per sample, printed with an SI prefix (e.g. 3.1n = 3.1 ns).
    state.counters["time_per_sample"] = benchmark::Counter(
        samplesPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

SdrDeviceInfo unpacedReceiver()
{
    qputenv("VESK_SIM_RECEIVER_ARGS", kUnpaced);
    const QList<SdrDeviceInfo> devices = SweepEngine::enumerateDevices();
    return devices.isEmpty() ? SdrDeviceInfo() : devices.first();
}

// One step on a station, for the long-dwell block rate.
SweepProfile singleStationProfile()
{
    SweepProfile profile(QStringLiteral("One station"));
    SweepBand band;
    band.startFreqHz = band.stopFreqHz = 94.6e6;
    band.stepSizeHz = 200e3;
    band.demodMode = DemodulationMode::WFM;
    band.bandwidthHz = 200e3;
    profile.addBand(band);
    return profile;
}

// Stands in for the demodulator: lives on the main thread and takes every block queued,
// so the sweep thread pays for the copy into the queued call as it does in the program.
struct BlockSink : QObject
{
    std::atomic<std::uint64_t> samples{0};
    void take(const IqSamples &block) { samples.fetch_add(block.size(), std::memory_order_relaxed); }
};

struct SweepFixture
{
    SweepEngine engine;
    BlockSink sink;
    std::atomic<std::uint64_t> steps{0};
    std::atomic<std::uint64_t> blockSamples{0};

    bool start(unsigned dwellMs, const SweepProfile &profile)
    {
        QObject::connect(&engine, &SweepEngine::iqSamplesReady, &sink,
                         [this](const IqSamples &block, double, DemodulationMode) { sink.take(block); });
        QObject::connect(&engine, &SweepEngine::sweepStatusUpdated, &engine,
                         [this](const SweepStatus &) {
                             steps.fetch_add(1);
                             wakeMainThread();
                         }, Qt::DirectConnection);
        QObject::connect(&engine, &SweepEngine::signalPowerMeasured, &engine,
                         // The queued block itself wakes the main thread.
                         [this](double, double) { blockSamples.fetch_add(1); }, Qt::DirectConnection);
        engine.setProfile(profile);
        engine.setDwellTimeMs(dwellMs);
        if (!engine.openDevice(unpacedReceiver()))
            return false;
        engine.startSweep();
        return engine.isSweeping();
    }

    void wakeMainThread()
    {
        QMetaObject::invokeMethod(&sink, [] {}, Qt::QueuedConnection);
    }

    // Sleeps on the main thread's event queue, delivering the queued blocks meanwhile.
    template <typename Done>
    void waitUntil(Done done)
    {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

void BM_SweepRate(benchmark::State &state)
{
    SweepFixture fixture;
    if (!fixture.start(unsigned(state.range(0)), SweepProfile::createFMBroadcast())) {
        state.SkipWithError("the simulated receiver did not start sweeping");
        return;
    }
    for (auto _ : state) {
        const std::uint64_t target = fixture.steps.load() + 1;
        fixture.waitUntil([&] { return fixture.steps.load() >= target; });
    }
    fixture.engine.stopSweep();
    state.SetItemsProcessed(int64_t(state.iterations())); // steps per second
    QCoreApplication::processEvents();
}
BENCHMARK(BM_SweepRate)->Arg(0)->Arg(30)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_SweepBlocks(benchmark::State &state)
{
    SweepFixture fixture;
    if (!fixture.start(60000, singleStationProfile())) {
        state.SkipWithError("the simulated receiver did not start sweeping");
        return;
    }
    const std::uint64_t startBlocks = fixture.blockSamples.load();
    for (auto _ : state) {
        const std::uint64_t target = fixture.blockSamples.load() + 1;
        fixture.waitUntil([&] { return fixture.blockSamples.load() >= target; });
    }
    const double blocks = double(fixture.blockSamples.load() - startBlocks);
    fixture.engine.stopSweep();
    QCoreApplication::processEvents();
    // Each iteration waited for one block; blocks are 4096 samples when the receiver is unpaced.
    state.counters["blocks_per_iteration"] = blocks / double(state.iterations());
    perSampleCounters(state, double(kBlock) * blocks / double(state.iterations()));
}

// --- the parts of one block ---------------------------------------------------------------

void BM_ReceiverRead(benchmark::State &state)
{
    const SdrDeviceInfo info = unpacedReceiver();
    SoapySDR::Device *device = SoapySDR::Device::make(info.args);
    device->setSampleRate(SOAPY_SDR_RX, 0, 2400000.0);
    device->setFrequency(SOAPY_SDR_RX, 0, 94.6e6);
    SoapySDR::Stream *stream = device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    device->activateStream(stream);
    std::vector<std::complex<float>> buffer(kBlock);
    void *buffers[] = {buffer.data()};
    for (auto _ : state) {
        int flags = 0;
        long long timeNs = 0;
        benchmark::DoNotOptimize(device->readStream(stream, buffers, kBlock, flags, timeNs, 100000));
        benchmark::ClobberMemory();
    }
    device->deactivateStream(stream);
    device->closeStream(stream);
    SoapySDR::Device::unmake(device);
    perSampleCounters(state, kBlock);
}

const std::vector<std::complex<float>> &noiseBlock()
{
    static const std::vector<std::complex<float>> block = [] {
        std::vector<std::complex<float>> b(kBlock);
        std::uint32_t x = 1;
        for (auto &s : b) {
            x = x * 1664525u + 1013904223u;
            s = {float(x >> 8) / float(1 << 24) - 0.5f, float((x >> 4) & 0xffff) / 65536.0f - 0.5f};
        }
        return b;
    }();
    return block;
}

void BM_BlockCopy(benchmark::State &state)
{
    const auto &buffer = noiseBlock();
    for (auto _ : state) {
        IqSamples block(buffer.begin(), buffer.end());
        benchmark::DoNotOptimize(block.data());
    }
    perSampleCounters(state, kBlock);
}

void BM_BlockPower(benchmark::State &state)
{
    const auto &buffer = noiseBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(blockPowerDb(buffer.data(), buffer.size()));
    perSampleCounters(state, kBlock);
}

void BM_ChannelPower(benchmark::State &state)
{
    const auto &buffer = noiseBlock();
    ChannelPower channel;
    channel.setChannel(double(state.range(0)), 2.4e6);
    for (auto _ : state)
        benchmark::DoNotOptimize(channel.powerDb(buffer.data(), buffer.size()));
    perSampleCounters(state, kBlock);
    // At 2.4 MS/s a block arrives every 4096 / 2.4e6 s: the share of one core it keeps busy.
    state.counters["core_share_at_2.4MSps"] = benchmark::Counter(
        double(kBlock) / 2.4e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ChannelPlans(benchmark::State &state)
{
    for (auto _ : state) {
        ChannelPower channel;
        benchmark::DoNotOptimize(&channel);
    }
}

// The emit of one block to a receiver on another thread, as the sweep thread does it: the
// queued call copies the vector. The receiving thread drains its queue meanwhile.
void BM_BlockEmitQueued(benchmark::State &state)
{
    SweepEngine engine;
    QThread receiverThread;
    BlockSink sink;
    sink.moveToThread(&receiverThread);
    QObject::connect(&engine, &SweepEngine::iqSamplesReady, &sink,
                     [&sink](const IqSamples &block, double, DemodulationMode) { sink.take(block); });
    receiverThread.start();
    const IqSamples block(noiseBlock().begin(), noiseBlock().end());
    std::uint64_t emitted = 0;
    for (auto _ : state) {
        emit engine.iqSamplesReady(block, 94.6e6, DemodulationMode::WFM);
        ++emitted;
        // Keep the receiver's queue short, as a demodulator that keeps up would.
        if (emitted % 64 == 0) {
            state.PauseTiming();
            while (sink.samples.load() < (emitted - 8) * kBlock)
                QThread::yieldCurrentThread();
            state.ResumeTiming();
        }
    }
    receiverThread.quit();
    receiverThread.wait();
    perSampleCounters(state, kBlock);
}

} // namespace

// The step list is built on the GUI thread when a profile is loaded: the largest preset,
// and a profile from a file that asks for far more steps than the bound lets through.
void BM_StepExpansion(benchmark::State &state)
{
    const vesk::halvane::SweepProfile profile = state.range(0) == 0
        ? vesk::halvane::SweepProfile::createGhostSweep()
        : [] {
              vesk::halvane::SweepProfile p;
              vesk::halvane::SweepBand band;
              band.stopFreqHz = 4e9;
              band.stepSizeHz = 1.0;
              p.addBand(band);
              return p;
          }();
    std::size_t steps = 0;
    for (auto _ : state) {
        const auto expansion = vesk::halvane::StepExpansion::expand(
            profile.bands().constData(), std::size_t(profile.bandCount()), vesk::halvane::TunerRange());
        steps = expansion.steps.size();
        benchmark::DoNotOptimize(expansion.steps.data());
    }
    state.counters["steps"] = double(steps);
    state.counters["MB"] = double(steps * sizeof(vesk::halvane::FrequencyStep)) / 1e6;
}
BENCHMARK(BM_StepExpansion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SweepBlocks)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceiverRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockEmitQueued)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockPower)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelPower)->Arg(12500)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelPlans)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("SOAPY_SDR_PLUGIN_PATH")) {
        qputenv("SOAPY_SDR_PLUGIN_PATH", VESK_SOAPY_MODULE_DIR);
        qputenv("SOAPY_SDR_ROOT", "/nonexistent");
    }
    qputenv("QT_LOGGING_RULES", "*.info=false;*.warning=false"); // the engine's log is not measured
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
