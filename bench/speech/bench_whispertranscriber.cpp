// Transcription latency of a two-second snippet (detection handed over until the result
// is emitted) with generated models of the smallest real Whisper dimensions (384 wide,
// 6 heads, 4 + 4 layers, English vocabulary, f16), two inference threads. "random" has
// random weights and decodes a few tokens of nonsense; "one-token" is wired to answer with
// one word, so its time is almost all the encoder's fixed 30 s window. Also: unloading
// during an inference, and the model-file check.
#include "speech/WhisperModelFile.h"
#include "speech/WhisperTranscriber.h"
#include "tools/whispermodel/WhisperModelWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace vesk::halvane;

namespace {

QTemporaryDir &modelDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString smallestModel(bool oneToken)
{
    const QString path = modelDir().filePath(oneToken ? "smallest-one-token.bin" : "smallest-random.bin");
    if (!QFile::exists(path)) {
        WhisperModelWriter::Options options;
        options.header = WhisperModelWriter::smallestHeader();
        if (oneToken)
            options.fixedText = " hello";
        const QString problem = WhisperModelWriter::write(path, options);
        if (!problem.isEmpty())
            qFatal("bench: We could not write the model: %s", qPrintable(problem));
    }
    return path;
}

VoiceDetectionEvent twoSecondDetection()
{
    VoiceDetectionEvent event;
    event.timestamp = 1.0;
    event.freqHz = 101.2e6;
    event.confidence = 0.7f;
    event.audioSnippet.resize(32000);
    for (qsizetype i = 0; i < event.audioSnippet.size(); ++i) {
        const double t = i / 16000.0;
        event.audioSnippet[i] = float(0.2 * std::sin(2 * M_PI * 150 * t) + 0.1 * std::sin(2 * M_PI * 900 * t)
                                      * std::sin(2 * M_PI * 3 * t));
    }
    return event;
}

void BM_LoadModel(benchmark::State &state)
{
    const QString path = smallestModel(false);
    WhisperTranscriber transcriber;
    for (auto _ : state) {
        if (!transcriber.loadModel(path))
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TranscribeTwoSeconds(benchmark::State &state)
{
    const bool oneToken = state.range(0) != 0;
    WhisperTranscriber transcriber;
    if (!transcriber.loadModel(smallestModel(oneToken))) {
        state.SkipWithError("load failed");
        return;
    }
    QSemaphore done;
    QString text;
    qint64 processingMs = 0;
    // Direct connections: the worker thread reports straight back to this loop.
    QObject::connect(&transcriber, &WhisperTranscriber::transcriptionReady, [&](const TranscriptionResult &r) {
        text = r.text;
        processingMs += r.processingTimeMs;
        done.release();
    });
    QObject::connect(&transcriber, &WhisperTranscriber::transcriptionFailed, [&] { done.release(); });
    const VoiceDetectionEvent event = twoSecondDetection();
    transcriber.onVoiceDetected(event); // warm-up: first-run allocations
    done.acquire();
    processingMs = 0;
    for (auto _ : state) {
        transcriber.onVoiceDetected(event);
        done.acquire();
    }
    state.counters["processing_ms"] = double(processingMs) / double(state.iterations());
    state.SetLabel(text.left(40).toStdString());
}
BENCHMARK(BM_TranscribeTwoSeconds)->Arg(0)->Arg(1)->ArgName("one_token")
    ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The GUI thread's cost of unloading while a worker is inside whisper_full, and how long
// the worker goes on until the inference has stopped and the old model is freed.
void BM_UnloadDuringInference(benchmark::State &state)
{
    const QString path = smallestModel(false);
    WhisperTranscriber transcriber;
    QSemaphore stopped;
    QElapsedTimer sinceUnload;
    double stopMs = 0.0;
    QObject::connect(&transcriber, &WhisperTranscriber::transcriptionFailed, [&] {
        stopMs += double(sinceUnload.nsecsElapsed()) / 1e6;
        stopped.release();
    });
    QObject::connect(&transcriber, &WhisperTranscriber::transcriptionReady, [&] { stopped.release(); });
    const VoiceDetectionEvent event = twoSecondDetection();
    for (auto _ : state) {
        state.PauseTiming();
        if (!transcriber.loadModel(path)) {
            state.SkipWithError("load failed");
            break;
        }
        transcriber.onVoiceDetected(event);
        QThread::msleep(300); // well inside the encoder's 30 s window
        state.ResumeTiming();
        sinceUnload.start();
        transcriber.unloadModel();
        state.PauseTiming();
        stopped.acquire();
        state.ResumeTiming();
    }
    state.counters["worker_stop_ms"] = stopMs / double(state.iterations());
}
BENCHMARK(BM_UnloadDuringInference)->Unit(benchmark::kMicrosecond)->Iterations(5)->UseRealTime();

// The check every model file passes before whisper.cpp sees it, on the GUI thread.
void BM_CheckModelFile(benchmark::State &state)
{
    const QString path = smallestModel(false);
    for (auto _ : state) {
        if (!WhisperModelFile::check(path).isEmpty())
            state.SkipWithError("check refused the model");
    }
}
BENCHMARK(BM_CheckModelFile)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
