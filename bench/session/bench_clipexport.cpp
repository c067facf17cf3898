// A 10-s clip cut from a minute of 48 kHz sweep audio, with the session's 600 EMF readings
// and 120 events around it: the WAV slice, the labelled 1200 x 480 spectrogram picture, the
// sidecar and the zip, written to a temporary folder, as the review's clip export writes them.
#include "session/ClipExport.h"
#include "session/WavFileWriter.h"
#include "widgets/SpectrogramImage.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace vesk::halvane;

namespace {

// Builds a one-minute session in `folder` for the export to cut from: 600 EMF rows 0.1 s apart,
// 120 events 0.5 s apart, and a mono 48 kHz sweep WAV whose path the session carries.
std::shared_ptr<RecordedSession> minuteSession(const QString &folder)
{
    constexpr unsigned rate = 48000;
    auto session = std::make_shared<RecordedSession>();
    session->directory = folder;
    session->metadata.insert(QStringLiteral("session_id"), QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
    session->startTime = QDateTime::fromString(QStringLiteral("2026-10-31T22:00:00Z"), Qt::ISODate);
    session->durationSeconds = 60.0;
    // Rows sit at i × 0.1 s, so the 600 cover all 60 s; the second value swings between 1.0 and
    // 3.0, and the third is always false.
    for (int i = 0; i < 600; ++i)
        session->emf.push_back({i * 0.1, 2.0 + std::sin(i * 0.05), false});
    for (int i = 0; i < 120; ++i) {
        RecordedEvent event;
        // Odd i are transcriptions with text, even i voice events with none; i % 100 steps the
        // frequency by 0.2 MHz, so i = 99 gives 107.9 MHz and i = 100 wraps back to 88.1 MHz.
        event.kind = i % 2 ? RecordedEventKind::Transcription : RecordedEventKind::Voice;
        event.sessionTime = i * 0.5;
        event.frequencyHz = 88.1e6 + 0.2e6 * (i % 100);
        event.text = i % 2 ? QStringLiteral("words number %1").arg(i) : QString();
        session->events.push_back(event);
    }
    session->sweepWavPath = folder + QStringLiteral("/audio_sweep.wav");
    // 60 × 48000 = 2,880,000 samples of a 0.4-amplitude tone near 400 Hz whose pitch term wavers
    // by up to 50 Hz.
    std::vector<float> samples(60 * rate);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.4 * std::sin(2.0 * M_PI * (400.0 + 50.0 * std::sin(i * 1e-4)) * double(i) / rate));
    WavFileWriter writer;
    // Header, samples, then finish, all before the session is returned and the export reads the
    // file.
    writer.open(session->sweepWavPath, false);
    writer.writeHeader(rate);
    writer.appendSamples(samples.data(), samples.size());
    writer.finish();
    return session;
}

void BM_ClipExport10s(benchmark::State &state)
{
    QTemporaryDir dir;
    const auto session = minuteSession(dir.path());
    const SpectrogramPalette palette;
    int n = 0;
    // Each pass writes into a fresh clipsN folder, so no pass finds an earlier pass's files; the
    // 25 to 35 s span lies inside the minute.
    for (auto _ : state) {
        ClipRequest request;
        request.session = session;
        request.span = {25.0, 35.0};
        request.parentFolder = dir.filePath(QStringLiteral("clips%1").arg(n++));
        // The export hands over the clip's samples, rate and start; the palette, captured by
        // reference, lives until the loop ends.
        request.spectrogramPng = [&palette](const std::vector<float> &samples, std::uint32_t rate, double start) {
            return SpectrogramImage::png(SpectrogramImage::render(samples, rate, start, QSize(1200, 480), palette));
        };
        ClipResult result;
        QString error;
        if (!ClipExport::write(request, result, error))
            state.SkipWithError(qPrintable(error));
    }
}
// Real time, so the file writes count, over ten exports.
BENCHMARK(BM_ClipExport10s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless set, so the benchmark runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts for the picture's labels
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
