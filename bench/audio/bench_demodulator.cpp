// Demodulator throughput, in IQ samples per second on one core and as a multiple of 2.4 MS/s
// real time ("x_realtime"), next to liquid-dsp doing the same work.
//
// BM_FullChain is the FM preset as the window runs it: 200 kHz channel filter and decimation
// to 240 kS/s, discriminator, 75 us de-emphasis, audio filter and decimation to 48 kHz, DC
// removal, level control. BM_LiquidChain does the same with liquid's objects (firdecim_crcf,
// freqdem, iirfilt_rrrf, firdecim_rrrf, agc_rrrf) and the very same filter taps, so the two
// differ only in how the work is done. BM_Demodulate runs each mode without a channel filter
// (the whole receiver bandwidth, as before channel selection existed); USB and LSB include the
// sideband filter, which works on complex samples. BM_FullChainResampled adds the resampler
// that takes the decimated audio to a rate the SDR rate does not divide.
#include "audio/DemodulationPipeline.h"
#include "audio/DemodulatorStages.h"
#include "sdr/SweepProfile.h"

#include <complex>
#include <liquid/liquid.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace vesk::halvane;

namespace {

constexpr std::size_t kBlock = 4096;
// liquid's block calls take whole decimation periods: 4000 = 80 × 50.
constexpr std::size_t kLiquidBlock = 4000;
constexpr double kSdrRate = 2400000.0;
constexpr double kStationHz = 98.1e6;

// A WFM station 50 kHz off centre, modulated by a 1 kHz tone with 75 kHz deviation, in noise,
// and a second one 400 kHz away for the channel filter to remove.
const std::vector<std::complex<float>> &testStream()
{
    static const std::vector<std::complex<float>> stream = [] {
        std::vector<std::complex<float>> samples(kBlock * 16);
        std::mt19937 rng(42);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        double phase = 0.0;
        double other = 0.0;
        for (std::size_t n = 0; n < samples.size(); ++n) {
            const double t = double(n) / kSdrRate;
            phase += 2.0 * M_PI * (50e3 + 75e3 * std::sin(2.0 * M_PI * 1e3 * t)) / kSdrRate;
            other += 2.0 * M_PI * (450e3 + 75e3 * std::sin(2.0 * M_PI * 440.0 * t)) / kSdrRate;
            samples[n] = std::polar(0.5f, float(std::remainder(phase, 2.0 * M_PI)))
                         + std::polar(0.2f, float(std::remainder(other, 2.0 * M_PI)))
                         + std::complex<float>(noise(rng), noise(rng));
        }
        return samples;
    }();
    return stream;
}

void setCounters(benchmark::State &state, std::size_t block)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(block));
    state.counters["x_realtime"] =
        benchmark::Counter(double(block) / kSdrRate, benchmark::Counter::kIsIterationInvariantRate);
}

// The FM preset's pipeline, with its filters designed.
DemodulationPipeline fmPresetPipeline()
{
    DemodulationPipeline pipeline;
    pipeline.setSdrSampleRate(kSdrRate);
    pipeline.setAudioSampleRate(48000);
    std::vector<dsp::ChannelBand> bands;
    const SweepProfile profile = SweepProfile::createFMBroadcast();
    for (const SweepBand &band : profile.bands())
        bands.push_back({band.startFreqHz, band.stopFreqHz, band.demodMode, band.bandwidthHz});
    pipeline.setChannelBands(bands);
    std::vector<float> audio;
    pipeline.process(testStream().data(), kBlock, kStationHz, DemodulationMode::WFM, audio);
    return pipeline;
}

// The FM preset's chain over the test stream, in blocks of `block` IQ samples.
void runFullChain(benchmark::State &state, DemodulationPipeline pipeline, std::size_t block)
{
    const auto &stream = testStream();
    std::vector<float> audio;
    std::size_t start = 0;
    for (auto _ : state) {
        if (start + block > stream.size())
            start = 0;
        pipeline.process(stream.data() + start, block, kStationHz, DemodulationMode::WFM, audio);
        start += block;
        benchmark::DoNotOptimize(audio.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, block);
}

void BM_FullChain(benchmark::State &state)
{
    runFullChain(state, fmPresetPipeline(), std::size_t(state.range(0)));
}
BENCHMARK(BM_FullChain)->ArgName("block")->Arg(int(kBlock))->Arg(int(kLiquidBlock));

// The FM preset's chain at an audio rate the SDR rate does not divide: decimation by 54 to
// 44 444 Hz, then the resampler to 44 100 Hz.
void BM_FullChainResampled(benchmark::State &state)
{
    DemodulationPipeline pipeline = fmPresetPipeline();
    pipeline.setAudioSampleRate(44100);
    runFullChain(state, pipeline, kBlock);
}
BENCHMARK(BM_FullChainResampled);

// liquid-dsp doing the same work with the same taps.
void BM_LiquidChain(benchmark::State &state)
{
    const DemodulationPipeline reference = fmPresetPipeline();
    const auto &channel = reference.channelFilter();
    const auto &audioFilter = reference.audioFilter();

    std::vector<firdecim_crcf> channelStages;
    for (std::size_t i = 0; i < channel.stageCount(); ++i) {
        std::vector<float> taps = channel.stage(i).taps();
        channelStages.push_back(
            firdecim_crcf_create(unsigned(channel.stage(i).factor()), taps.data(), unsigned(taps.size())));
    }
    std::vector<firdecim_rrrf> audioStages;
    for (std::size_t i = 0; i < audioFilter.stageCount(); ++i) {
        std::vector<float> taps = audioFilter.stage(i).taps();
        audioStages.push_back(
            firdecim_rrrf_create(unsigned(audioFilter.stage(i).factor()), taps.data(), unsigned(taps.size())));
    }
    freqdem discriminator = freqdem_create(float(1.0 / (2.0 * M_PI)));
    // 75 us de-emphasis at the demodulator's rate, and the DC blocker at 48 kHz.
    const double pole = std::exp(-1.0 / (75e-6 * reference.demodulatorRate()));
    float deemphasisB[2] = {float(1.0 - pole), 0.0f};
    float deemphasisA[2] = {1.0f, float(-pole)};
    iirfilt_rrrf deemphasis = iirfilt_rrrf_create(deemphasisB, 2, deemphasisA, 2);
    const float dcPole = dsp::dcBlockerAlpha(DemodulationPipeline::kDcCornerHz, 48000.0);
    float dcB[2] = {1.0f, -1.0f};
    float dcA[2] = {1.0f, -dcPole};
    iirfilt_rrrf dcBlocker = iirfilt_rrrf_create(dcB, 2, dcA, 2);
    agc_rrrf agc = agc_rrrf_create();
    agc_rrrf_set_bandwidth(agc, 1e-4f);

    const auto &stream = testStream();
    std::vector<std::complex<float>> first(kLiquidBlock), second(kLiquidBlock);
    std::vector<float> demodulated(kLiquidBlock), audioA(kLiquidBlock), audioB(kLiquidBlock);
    std::size_t start = 0;
    for (auto _ : state) {
        if (start + kLiquidBlock > stream.size())
            start = 0;
        auto *in = const_cast<std::complex<float> *>(stream.data() + start);
        unsigned n = unsigned(kLiquidBlock);
        std::complex<float> *source = in;
        std::vector<std::complex<float>> *buffers[2] = {&first, &second};
        for (std::size_t i = 0; i < channelStages.size(); ++i) {
            n /= unsigned(channel.stage(i).factor());
            firdecim_crcf_execute_block(channelStages[i], source, n, buffers[i % 2]->data());
            source = buffers[i % 2]->data();
        }
        freqdem_demodulate_block(discriminator, source, n, demodulated.data());
        iirfilt_rrrf_execute_block(deemphasis, demodulated.data(), n, demodulated.data());
        float *audioSource = demodulated.data();
        std::vector<float> *audioBuffers[2] = {&audioA, &audioB};
        for (std::size_t i = 0; i < audioStages.size(); ++i) {
            n /= unsigned(audioFilter.stage(i).factor());
            firdecim_rrrf_execute_block(audioStages[i], audioSource, n, audioBuffers[i % 2]->data());
            audioSource = audioBuffers[i % 2]->data();
        }
        iirfilt_rrrf_execute_block(dcBlocker, audioSource, n, audioSource);
        agc_rrrf_execute_block(agc, audioSource, n, audioSource);
        start += kLiquidBlock;
        benchmark::DoNotOptimize(audioSource);
        benchmark::ClobberMemory();
    }
    for (auto stage : channelStages)
        firdecim_crcf_destroy(stage);
    for (auto stage : audioStages)
        firdecim_rrrf_destroy(stage);
    freqdem_destroy(discriminator);
    iirfilt_rrrf_destroy(deemphasis);
    iirfilt_rrrf_destroy(dcBlocker);
    agc_rrrf_destroy(agc);
    setCounters(state, kLiquidBlock);
}
BENCHMARK(BM_LiquidChain);

void BM_Demodulate(benchmark::State &state)
{
    const auto mode = static_cast<DemodulationMode>(state.range(0));
    DemodulationPipeline pipeline;
    pipeline.setSdrSampleRate(kSdrRate);
    pipeline.setAudioSampleRate(mode == DemodulationMode::WFM ? 48000 : 16000);
    const auto &stream = testStream();
    std::vector<float> audio;
    std::size_t start = 0;
    for (auto _ : state) {
        if (start + kBlock > stream.size())
            start = 0;
        pipeline.process(stream.data() + start, kBlock, kStationHz, mode, audio);
        start += kBlock;
        benchmark::DoNotOptimize(audio.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, kBlock);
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
    const auto &block = testStream();
    std::vector<float> out(kBlock);
    std::complex<float> previous{0.0f, 0.0f};
    for (auto _ : state) {
        dsp::discriminateFM(block.data(), kBlock, previous, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, kBlock);
}
BENCHMARK(BM_OurDiscriminator);

// The guard every block passes before the stages: a scan for non-finite I/Q values.
void BM_NonFiniteScan(benchmark::State &state)
{
    const auto &block = testStream();
    for (auto _ : state) {
        bool clean = dsp::allFinite(block.data(), kBlock);
        benchmark::DoNotOptimize(clean);
    }
    setCounters(state, kBlock);
}
BENCHMARK(BM_NonFiniteScan);

void BM_LiquidFreqdem(benchmark::State &state)
{
    std::vector<std::complex<float>> block(testStream().begin(), testStream().begin() + kBlock);
    std::vector<float> out(kBlock);
    // kf = 1/(2π) makes liquid's output radians per sample, like ours.
    freqdem demodulator = freqdem_create(float(1.0 / (2.0 * M_PI)));
    for (auto _ : state) {
        freqdem_demodulate_block(demodulator, block.data(), unsigned(block.size()), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    freqdem_destroy(demodulator);
    setCounters(state, kBlock);
}
BENCHMARK(BM_LiquidFreqdem);

} // namespace

BENCHMARK_MAIN();
