// The review's reading of a one-hour session (36 000 EMF rows, 10 000 event lines, 2 000
// snippets) from a warm page cache, with readNow, and the two line kernels on their own.
#include "session/EmfRowParser.h"
#include "session/EventLineParser.h"
#include "session/SessionFolderReader.h"
#include "tests/support/SyntheticSession.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <string_view>

using namespace vesk::halvane;

namespace {

// The synthetic session is written once, before the timed loop, so only reading is measured; if
// writing fails the whole benchmark is reported as skipped instead of timing an empty folder.
void BM_ReadOneHourSession(benchmark::State &state)
{
    QTemporaryDir tmp;
    test::SyntheticSessionCounts counts;
    if (!test::writeSyntheticSession(tmp.path(), 36000, 10000, 2000, &counts)) {
        state.SkipWithError("could not write the session folder");
        return;
    }
    std::size_t events = 0;
    for (auto _ : state) {
        // A fresh session and error string per iteration, so each read starts from nothing and no
        // earlier result is reused.
        RecordedSession session;
        QString error;
        if (!SessionFolderReader::readNow(tmp.path(), session, error)) {
            state.SkipWithError("the reader failed");
            return;
        }
        // Taken from the last iteration only, for the "events" counter; DoNotOptimize on the
        // buffer keeps the read from being optimised away.
        events = session.events.size();
        benchmark::DoNotOptimize(session.events.data());
    }
    state.counters["events"] = double(events);
}
// Fixed at ten iterations, since each one reads the whole hour of rows, lines and snippets.
BENCHMARK(BM_ReadOneHourSession)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_EventLine(benchmark::State &state)
{
    const QByteArray line = R"({"confidence":0.7,"energy_db":-30,"frequency_hz":101100000,)"
                            R"("session_time":1234.567,"snippet_file":"audio_snippets/snippet_0042_1111.11.wav",)"
                            R"("spectral_flatness":0.3,"timestamp":1111.11,"type":"voice_detected","zcr":0.1})";
    for (auto _ : state)
        benchmark::DoNotOptimize(parseEventLine(line));
}
BENCHMARK(BM_EventLine)->Unit(benchmark::kMicrosecond);

void BM_EmfRow(benchmark::State &state)
{
    // A row with two empty fields, so the empty-field path is part of what is timed.
    const std::string_view row = "1239.5670,4.500,,,0,1234.567";
    for (auto _ : state)
        benchmark::DoNotOptimize(parseEmfRow(row));
}
BENCHMARK(BM_EmfRow)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char **argv)
{
    // The Qt application object is created before any benchmark runs and lives until main returns.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
