// The listening bench's costs. "Start": from the click's command reaching the playback's
// thread to the first processed audio queued — reading a 10 s selection and a 2 s quiet
// stretch from a 16-bit WAV, learning the noise profile, planning the FFTs and rendering the
// first queue of audio slowed to half speed with pitch kept, the voice band and noise
// reduction. "Realtime": the same path rendering one second of playback per iteration;
// "core_percent" is the share of one core that playing in real time takes.
#include "session/WavLayout.h"
#include "audio/ListeningChain.h"
#include "audio/ListeningPlayback.h"
#include "session/WavFileWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace vesk::halvane;

namespace {

constexpr double kSelectionSeconds = 10.0;
constexpr double kQuietSeconds = 2.0;

ListeningSettings slowedAndCleaned()
{
    ListeningSettings s;
    s.speed = 0.5;
    s.keepPitch = true;
    s.voiceBand = true;
    s.reduceNoise = true;
    return s;
}

// A minute of hiss with a 300 Hz-ish buzzing "voice" every other second.
std::vector<float> recording(unsigned rate)
{
    std::mt19937 random(3);
    std::normal_distribution<float> hiss(0.0f, 0.02f);
    std::vector<float> s(std::size_t(60.0 * rate));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        const bool voiced = int(t) % 2 == 1;
        s[i] = hiss(random) + (voiced ? float(0.2 * std::sin(2 * M_PI * 310 * t) * std::sin(2 * M_PI * 3 * t)) : 0.0f);
    }
    return s;
}

QString writeRecording(const QTemporaryDir &dir, unsigned rate)
{
    const QString path = dir.filePath(QStringLiteral("audio_sweep_%1.wav").arg(rate));
    if (QFile::exists(path))
        return path;
    const std::vector<float> s = recording(rate);
    WavFileWriter writer;
    writer.open(path, false);
    writer.writeHeader(rate);
    writer.appendSamples(s.data(), s.size());
    writer.finish();
    return path;
}

bool readSeconds(QFile &file, const WavLayout &layout, double from, double seconds, std::vector<float> &out)
{
    const std::uint64_t first = std::uint64_t(from * layout.sampleRate);
    const std::size_t frames = std::size_t(seconds * layout.sampleRate);
    std::vector<unsigned char> bytes(frames * layout.bytesPerFrame());
    file.seek(qint64(layout.dataOffset + first * layout.bytesPerFrame()));
    file.read(reinterpret_cast<char *>(bytes.data()), qint64(bytes.size()));
    out.resize(frames);
    decodeWavFrames(bytes.data(), frames, layout, out.data());
    return true;
}

ListeningLoader loaderFor(const QString &path)
{
    return [path](ListeningMaterial &material, QString &) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray head = file.read(64 * 1024);
        WavLayout layout;
        if (!parseWavLayout(reinterpret_cast<const unsigned char *>(head.constData()), std::size_t(head.size()),
                            std::uint64_t(file.size()), layout))
            return false;
        auto stretch = std::make_shared<std::vector<float>>();
        readSeconds(file, layout, 30.0, kSelectionSeconds, *stretch);
        readSeconds(file, layout, 10.0, kQuietSeconds, material.noise);
        material.stretch = std::move(stretch);
        material.sampleRate = layout.sampleRate;
        return true;
    };
}

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

void BM_ListeningStart(benchmark::State &state)
{
    const QString path = writeRecording(folder(), unsigned(state.range(0)));
    const ListeningLoader loader = loaderFor(path);
    ListeningPlayback playback;
    QSignalSpy ready(&playback, &ListeningPlayback::ready);
    quint64 generation = 0;
    for (auto _ : state) {
        playback.begin(loader, slowedAndCleaned(), ++generation);
        state.PauseTiming();
        if (ready.size() != int(generation) || playback.queue()->isEmpty())
            state.SkipWithError("no audio queued");
        playback.end();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListeningStart)->Arg(48000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_ListeningRealtime(benchmark::State &state)
{
    const auto rate = unsigned(state.range(0));
    const std::vector<float> s = recording(rate);
    auto stretch = std::make_shared<std::vector<float>>(s.begin() + std::ptrdiff_t(30 * rate),
                                                        s.begin() + std::ptrdiff_t(40 * rate));
    const dsp::NoiseProfile profile =
        dsp::SpectralSubtractor::measure(s.data() + 10 * rate, std::size_t(kQuietSeconds * rate), rate);
    ListeningSettings settings = slowedAndCleaned();
    settings.loop = true; // an endless stretch: every iteration renders a full second
    dsp::ListeningChain chain;
    chain.start(stretch, rate, settings, profile);
    std::vector<float> out(rate);
    for (auto _ : state) {
        std::size_t done = 0;
        while (done < out.size())
            done += chain.render(out.data() + done, out.size() - done);
        benchmark::DoNotOptimize(out.data());
    }
    // Per cent of a core: seconds of work per second of audio played, times 100.
    state.counters["core_percent"] =
        benchmark::Counter(double(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListeningRealtime)->Arg(48000)->Arg(16000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
