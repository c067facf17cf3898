// The recorder's cost per input at the live rates, as a share of one core ("pct_core"):
// a 2048-sample 48 kHz sweep block (~23.4 per second), a voice detection with its 2 s
// snippet and a transcription (a few per second at most), an EMF row (10 per second) and
// the once-a-second persistence tick with 200 transcriptions and 200 correlated events in
// the summaries. The tick again with summaries grown long, and one summary brought up to date
// by replacing it whole (as every tick once did) against appending its new entries. Then one
// hour of recording simulated at full speed: RSS growth and the size of the folder it leaves.
#include "session/AtomicFile.h"
#include "session/JsonArrayText.h"
#include "session/SessionRecorder.h"
#include "tests/session/SessionRecords.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

using namespace vesk::halvane;
using namespace vesk::halvane::test;

namespace {

constexpr std::size_t kBlock = 2048;
constexpr double kBlocksPerSecond = 48000.0 / double(kBlock);

InvestigationSession session()
{
    InvestigationSession s;
    s.id = QUuid::createUuid();
    s.name = QStringLiteral("Live Investigation");
    s.startTime = QDateTime::currentDateTime();
    return s;
}

CorrelatedEvent correlatedAt(double seconds)
{
    CorrelatedEvent event;
    event.timestamp = seconds;
    event.emfReading.emfMilligauss = 6.5;
    event.hasTranscription = true;
    event.transcription = transcriptionAt(seconds);
    event.correlationScore = 0.8f;
    event.timeDeltaMs = 140.0;
    return event;
}

// Times the loop itself and states it as a share of one core at `perSecond` calls a second.
template<typename F>
void perCall(benchmark::State &state, double perSecond, F &&call)
{
    const auto start = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    for (auto _ : state) {
        call(n);
        ++n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["us_per_call"] = seconds / double(n) * 1e6;
    state.counters["pct_core"] = seconds / double(n) * perSecond * 100.0;
}

void BM_AudioBlock(benchmark::State &state)
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    recorder.startRecording(tmp.path(), session());
    std::vector<float> block(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i)
        block[i] = 0.3f * float(std::sin(0.05 * double(i)));
    perCall(state, kBlocksPerSecond, [&](std::int64_t) { recorder.onAudioSamples(block, 1e8, 48000); });
    recorder.stopRecording();
}
BENCHMARK(BM_AudioBlock)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_VoiceDetectionWithSnippet(benchmark::State &state)
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    recorder.startRecording(tmp.path(), session());
    perCall(state, 1.0, [&](std::int64_t n) { recorder.onVoiceDetected(voiceAt(double(n))); });
    recorder.stopRecording();
}
BENCHMARK(BM_VoiceDetectionWithSnippet)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_TranscriptionLine(benchmark::State &state)
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    recorder.startRecording(tmp.path(), session());
    perCall(state, 1.0, [&](std::int64_t n) { recorder.onTranscriptionReady(transcriptionAt(double(n))); });
    recorder.stopRecording();
}
BENCHMARK(BM_TranscriptionLine)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_EmfRow(benchmark::State &state)
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    recorder.startRecording(tmp.path(), session());
    perCall(state, 10.0, [&](std::int64_t n) { recorder.onEMFReading(readingAt(double(n) * 0.1)); });
    recorder.stopRecording();
}
BENCHMARK(BM_EmfRow)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The tick with both long summaries changed, as after a transcription attached to an event.
void BM_PersistTick(benchmark::State &state)
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    recorder.startRecording(tmp.path(), session());
    recorder.onAudioSamples(std::vector<float>(kBlock, 0.1f), 1e8, 48000);
    for (int i = 0; i < 200; ++i) {
        recorder.onTranscriptionReady(transcriptionAt(i));
        recorder.onCorrelatedEvent(correlatedAt(i));
    }
    perCall(state, 1.0, [&](std::int64_t n) {
        state.PauseTiming();
        recorder.onCorrelatedEvent(correlatedAt(double(n)));
        state.ResumeTiming();
        QMetaObject::invokeMethod(&recorder, "onPersistTimer", Qt::DirectConnection);
    });
    recorder.stopRecording();
}
BENCHMARK(BM_PersistTick)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The tick when the summaries have grown long: one transcription and one correlated event
// on top of `entries` of each already saved. Its cost must not grow with the summaries.
void BM_PersistTickLongSummaries(benchmark::State &state)
{
    const int entries = int(state.range(0));
    QTemporaryDir tmp;
    SessionRecorder recorder;
    recorder.startRecording(tmp.path(), session());
    for (int i = 0; i < entries; ++i) {
        recorder.onTranscriptionReady(transcriptionAt(i));
        recorder.onCorrelatedEvent(correlatedAt(i));
    }
    QMetaObject::invokeMethod(&recorder, "onPersistTimer", Qt::DirectConnection); // the first, whole save
    perCall(state, 1.0, [&](std::int64_t n) {
        state.PauseTiming();
        recorder.onTranscriptionReady(transcriptionAt(double(entries + n)));
        recorder.onCorrelatedEvent(correlatedAt(double(entries + n)));
        state.ResumeTiming();
        QMetaObject::invokeMethod(&recorder, "onPersistTimer", Qt::DirectConnection);
    });
    state.counters["summary_mb"] = double(QFileInfo(tmp.filePath("correlated_events.json")).size()) / 1e6;
    recorder.stopRecording();
}
BENCHMARK(BM_PersistTickLongSummaries)->Arg(200)->Arg(5000)->Arg(49000)->Iterations(100)->Unit(benchmark::kMicrosecond);

// A correlated_events.json entry as the recorder writes it.
QJsonObject correlatedEntry(int i)
{
    return QJsonObject{{"correlation_score", 0.8},
                       {"emf_milligauss", 6.5},
                       {"has_transcription", true},
                       {"time_delta_ms", 140.0},
                       {"timestamp", double(i)},
                       {"transcription_text", "is anyone here with us tonight"},
                       {"voice_confidence", 0.75},
                       {"voice_frequency_hz", 101.5e6}};
}

// One summary of `entries` brought up to date after one more entry: replaced whole
// (state.range(1) == 0: written, synced and renamed, as every tick once did) or by
// appending the new entry (1).
void BM_SummaryUpdate(benchmark::State &state)
{
    const int entries = int(state.range(0));
    const bool append = state.range(1) != 0;
    QTemporaryDir tmp;
    const QString path = tmp.filePath("correlated_events.json");
    JsonArrayText text(entries + 100000);
    for (int i = 0; i < entries; ++i)
        text.append(correlatedEntry(i));
    QString error;
    text.save(path, &error);
    perCall(state, 1.0, [&](std::int64_t n) {
        state.PauseTiming();
        text.append(correlatedEntry(entries + int(n)));
        state.ResumeTiming();
        if (append)
            text.save(path, &error);
        else
            AtomicFile::save(path, text.toJson(), &error);
    });
    state.counters["summary_mb"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_SummaryUpdate)
    ->ArgNames({"entries", "append"})
    ->Args({200, 0})->Args({200, 1})
    ->Args({5000, 0})->Args({5000, 1})
    ->Args({50000, 0})->Args({50000, 1})
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);

double statusKilobytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble();
    return 0.0;
}

qint64 folderBytes(const QString &dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// One hour: 48 kHz audio, 10 readings a second, a detection with a 2 s snippet, its
// transcription and a correlated event every 5 s, the persistence tick every second.
void BM_OneHourRecording(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir tmp;
        SessionRecorder recorder;
        recorder.startRecording(tmp.path(), session());
        std::vector<float> block(2400, 0.2f);
        const double rssBefore = statusKilobytes("VmRSS:");
        double rssPeak = rssBefore;
        for (int second = 0; second < 3600; ++second) {
            for (int b = 0; b < 20; ++b)
                recorder.onAudioSamples(block, 1e8, 48000);
            for (int r = 0; r < 10; ++r)
                recorder.onEMFReading(readingAt(second + r * 0.1));
            if (second % 5 == 0) {
                recorder.onVoiceDetected(voiceAt(second));
                recorder.onTranscriptionReady(transcriptionAt(second));
                recorder.onCorrelatedEvent(correlatedAt(second));
            }
            QMetaObject::invokeMethod(&recorder, "onPersistTimer", Qt::DirectConnection);
            if (second % 60 == 0)
                rssPeak = std::max(rssPeak, statusKilobytes("VmRSS:"));
        }
        recorder.stopRecording();
        rssPeak = std::max(rssPeak, statusKilobytes("VmRSS:"));
        state.counters["rss_growth_mb"] = (rssPeak - rssBefore) / 1024.0;
        state.counters["folder_mb"] = double(folderBytes(tmp.path())) / 1e6;
    }
}
BENCHMARK(BM_OneHourRecording)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
