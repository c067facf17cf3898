// Voice activity detector throughput as a multiple of real time ("x_realtime": seconds of
// audio analysed per second) and as the share of one core it takes in real time
// ("core_share"), for spoken phrases (espeak-ng; episodes announced with their snippets) and
// for white noise (nothing fires), at 16 kHz and 48 kHz, in 20 ms blocks and in the small
// blocks one sweep read demodulates to. Then the parts: one frame's analysis, the old block
// measures, a snippet conversion.
#include "common/SampleRateConverter.h"
#include "speech/VoiceActivityDetector.h"
#include "speech/VoiceFrameAnalyser.h"
#include "speech/VoiceMeasures.h"
#include "tests/speech/VoiceCorpus.h"

#include <QTemporaryDir>

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace vesk::halvane;

namespace {

constexpr double kSeconds = 10.0;

// espeak-ng's phrases, looped to kSeconds; a buzz if espeak-ng is missing.
std::vector<float> spoken(std::uint32_t rate)
{
    static QTemporaryDir dir;
    const auto programmes = voicecorpus::syntheticSpeech(dir.path(), rate);
    if (programmes.empty())
        return {};
    std::vector<float> audio;
    while (audio.size() < std::size_t(kSeconds * rate))
        audio.insert(audio.end(), programmes.front().audio.begin(), programmes.front().audio.end());
    audio.resize(std::size_t(kSeconds * rate));
    return audio;
}

std::vector<float> voiceLike(std::uint32_t rate)
{
    // Buzz at the zero-crossing rate voiced speech has, swelling and fading like syllables.
    std::vector<float> audio(std::size_t(kSeconds * rate));
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = double(i) / rate;
        audio[i] = float(0.4 * std::sin(2 * M_PI * rate / 20.0 * t) * (0.7 + 0.3 * std::sin(2 * M_PI * 3 * t)));
    }
    return audio;
}

std::vector<float> whiteNoise(std::uint32_t rate)
{
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> audio(std::size_t(kSeconds * rate));
    for (float &s : audio)
        s = normal(random);
    return audio;
}

std::vector<std::vector<float>> blocks(const std::vector<float> &audio, std::size_t size)
{
    std::vector<std::vector<float>> out;
    for (std::size_t at = 0; at + size <= audio.size(); at += size)
        out.emplace_back(audio.begin() + at, audio.begin() + at + size);
    return out;
}

void runDetector(benchmark::State &state, bool voice)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto blockSize = static_cast<std::size_t>(state.range(1));
    const auto input = blocks(voice ? spoken(rate) : whiteNoise(rate), blockSize);
    VoiceActivityDetector detector;
    detector.setSampleRate(rate);
    std::size_t events = 0;
    QObject::connect(&detector, &VoiceActivityDetector::voiceDetected, [&events] { ++events; });
    for (auto _ : state) {
        for (const auto &block : input)
            detector.processAudio(block, 100.0e6, rate);
    }
    const double audioSeconds = double(input.size() * blockSize) / rate;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["core_share"] = benchmark::Counter(audioSeconds * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["events_per_s_audio"] = double(events) / (audioSeconds * double(state.iterations()));
}

void BM_DetectorVoice(benchmark::State &state) { runDetector(state, true); }
void BM_DetectorNoise(benchmark::State &state) { runDetector(state, false); }

void blockShapes(benchmark::internal::Benchmark *b)
{
    b->Args({16000, 320})->Args({16000, 27})->Args({48000, 960})->Args({48000, 81});
    b->ArgNames({"rate", "block"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DetectorVoice)->Apply(blockShapes);
BENCHMARK(BM_DetectorNoise)->Apply(blockShapes);

// One 25 ms frame's features at 16 kHz (periodicity, spectrum, lines): a hundred a second.
void BM_FrameAnalysis(benchmark::State &state)
{
    const std::vector<float> audio = voiceLike(16000);
    VoiceFrameAnalyser analyser;
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(analyser.analyse(audio.data() + at));
        at = (at + 160) % (audio.size() - VoiceFrameAnalyser::kFrameLength);
    }
}
BENCHMARK(BM_FrameAnalysis)->Unit(benchmark::kMicrosecond);

// The three measures and the confidence alone, per 20 ms block at 48 kHz.
void BM_MeasuresOnly(benchmark::State &state)
{
    const std::vector<float> audio = voiceLike(48000);
    const auto input = blocks(audio, 960);
    for (auto _ : state) {
        for (const auto &block : input) {
            const float e = blockEnergyDb(block.data(), block.size());
            const float z = blockZeroCrossingRate(block.data(), block.size());
            const float f = blockFlatness(block.data(), block.size());
            benchmark::DoNotOptimize(voiceConfidence(e, z, f, -40.0f));
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasuresOnly)->Unit(benchmark::kMillisecond);

// One 2 s, 48 kHz buffer converted to 16 kHz in one go, as a per-event design would do
// on every detection.
void BM_SnippetConversionPerEvent(benchmark::State &state)
{
    const std::vector<float> audio = voiceLike(48000);
    std::vector<float> snippet;
    const auto keep = [&snippet](const float *samples, std::size_t n) { snippet.insert(snippet.end(), samples, samples + n); };
    SampleRateConverter converter;
    for (auto _ : state) {
        snippet.clear();
        converter.configure(48000, kSnippetSampleRate);
        converter.process(audio.data(), 96000, keep);
        SampleRateConverter tail = converter; // as the detector flushes the look-ahead
        tail.drain(keep);
        benchmark::DoNotOptimize(snippet.data());
    }
}
BENCHMARK(BM_SnippetConversionPerEvent)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.info=false");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
