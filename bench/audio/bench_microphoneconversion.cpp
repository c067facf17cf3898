// Cost of the microphone's conversion per 10 ms block as the audio server delivers it:
// device bytes to mono, then to 16 kHz through the band-limited converter, with the state
// carried as in capture. The main case is Int16 stereo at 48 kHz (a USB headset); the others
// show the other sample formats and the 16 kHz pass-through. "x_realtime" is the audio time
// converted per second of work.
#include "audio/MicBlockConverter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace vesk::halvane::dsp;

namespace {

struct Case
{
    MicSampleFormat format;
    int channels;
    int rate;
};

const Case kCases[] = {
    {MicSampleFormat::Int16, 2, 48000},
    {MicSampleFormat::Float, 1, 44100},
    {MicSampleFormat::UInt8, 1, 8000},
    {MicSampleFormat::Int32, 2, 96000},
    {MicSampleFormat::Float, 1, 16000},
};

std::vector<unsigned char> tenMilliseconds(const MicFormat &format)
{
    std::vector<unsigned char> bytes(micBytesPerFrame(format) * std::size_t(format.sampleRate / 100));
    std::mt19937 rng(7);
    if (format.sampleFormat == MicSampleFormat::Float) {
        std::uniform_real_distribution<float> value(-0.5f, 0.5f);
        auto *floats = reinterpret_cast<float *>(bytes.data());
        for (std::size_t i = 0; i < bytes.size() / sizeof(float); ++i)
            floats[i] = value(rng);
    } else {
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(rng());
    }
    return bytes;
}

void setLabel(benchmark::State &state, const Case &c)
{
    static const char *const names[] = {"?", "UInt8", "Int16", "Int32", "Float"};
    state.SetLabel(std::string(names[int(c.format)]) + " " + std::to_string(c.channels) + " ch "
                   + std::to_string(c.rate) + " Hz");
    state.counters["x_realtime"] = benchmark::Counter(0.010, benchmark::Counter::kIsIterationInvariantRate);
}

// The converter alone, into an output buffer that keeps its capacity.
void BM_ConvertBlock(benchmark::State &state)
{
    const Case &c = kCases[state.range(0)];
    const MicFormat format{c.format, c.channels, c.rate};
    const std::vector<unsigned char> block = tenMilliseconds(format);
    MicBlockConverter converter(format);
    std::vector<float> out;
    for (auto _ : state) {
        out.clear();
        converter.convert(block.data(), block.size(), out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setLabel(state, c);
}
BENCHMARK(BM_ConvertBlock)->DenseRange(0, 4);

// As MicrophoneInput does it: a fresh output vector per block (what audioReady carries).
void BM_ConvertBlockAllocating(benchmark::State &state)
{
    const Case &c = kCases[state.range(0)];
    const MicFormat format{c.format, c.channels, c.rate};
    const std::vector<unsigned char> block = tenMilliseconds(format);
    MicBlockConverter converter(format);
    for (auto _ : state) {
        std::vector<float> out;
        converter.convert(block.data(), block.size(), out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setLabel(state, c);
}
BENCHMARK(BM_ConvertBlockAllocating)->Arg(0)->Arg(4);

} // namespace

BENCHMARK_MAIN();
