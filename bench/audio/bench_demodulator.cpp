// Demodulator throughput on 4096-sample blocks, per mode, in IQ samples per second and as a
// multiple of 2.4 MS/s real time ("x_realtime"), next to liquid-dsp's FM discriminator on
// the same blocks.
#include "audio/DemodulationPipeline.h"
#include "audio/DemodulatorStages.h"

#include <complex>
#include <liquid/liquid.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace vesk::halvane;

namespace {

constexpr std::size_t kBlock = 4096;
constexpr double kSdrRate = 2400000.0;

// A WFM station 200 kHz off centre, modulated by a 1 kHz tone with 75 kHz deviation, in noise.
const std::vector<std::complex<float>> &testBlock()
{
    static const std::vector<std::complex<float>> block = [] {
        std::vector<std::complex<float>> samples(kBlock);
        std::mt19937 rng(42);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        double phase = 0.0;
        for (std::size_t n = 0; n < kBlock; ++n) {
            const double t = double(n) / kSdrRate;
            phase += 2.0 * M_PI * (200e3 + 75e3 * std::sin(2.0 * M_PI * 1e3 * t)) / kSdrRate;
            samples[n] = std::polar(0.5f, float(phase)) + std::complex<float>(noise(rng), noise(rng));
        }
        return samples;
    }();
    return block;
}

void setCounters(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBlock));
    state.counters["x_realtime"] =
        benchmark::Counter(double(kBlock) / kSdrRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Demodulate(benchmark::State &state)
{
    const auto mode = static_cast<DemodulationMode>(state.range(0));
    DemodulationPipeline pipeline;
    pipeline.setSdrSampleRate(kSdrRate);
    pipeline.setAudioSampleRate(mode == DemodulationMode::WFM ? 48000 : 16000);
    const auto &block = testBlock();
    std::vector<float> audio;
    for (auto _ : state) {
        pipeline.process(block.data(), block.size(), mode, audio);
        benchmark::DoNotOptimize(audio.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}
BENCHMARK(BM_Demodulate)
    ->ArgName("mode")
    ->Arg(int(DemodulationMode::AM))
    ->Arg(int(DemodulationMode::NFM))
    ->Arg(int(DemodulationMode::WFM))
    ->Arg(int(DemodulationMode::USB))
    ->Arg(int(DemodulationMode::LSB))
    ->Arg(int(DemodulationMode::RAW));

// The discriminator stage alone, the like-for-like counterpart of liquid's freqdem.
void BM_OurDiscriminator(benchmark::State &state)
{
    const auto &block = testBlock();
    std::vector<float> out(kBlock);
    std::complex<float> previous{0.0f, 0.0f};
    for (auto _ : state) {
        dsp::discriminateFM(block.data(), block.size(), previous, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}
BENCHMARK(BM_OurDiscriminator);

// The guard every block passes before the stages: a scan for non-finite I/Q values.
void BM_NonFiniteScan(benchmark::State &state)
{
    const auto &block = testBlock();
    for (auto _ : state) {
        bool clean = dsp::allFinite(block.data(), block.size());
        benchmark::DoNotOptimize(clean);
    }
    setCounters(state);
}
BENCHMARK(BM_NonFiniteScan);

void BM_LiquidFreqdem(benchmark::State &state)
{
    auto block = testBlock();
    std::vector<float> out(kBlock);
    // kf = 1/(2π) makes liquid's output radians per sample, like ours.
    freqdem demodulator = freqdem_create(float(1.0 / (2.0 * M_PI)));
    for (auto _ : state) {
        freqdem_demodulate_block(demodulator, block.data(), unsigned(block.size()), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    freqdem_destroy(demodulator);
    setCounters(state);
}
BENCHMARK(BM_LiquidFreqdem);

} // namespace

BENCHMARK_MAIN();
