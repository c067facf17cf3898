// Reply parsing throughput, the correlator's cost with full pending queues and the memory
// the correlator holds after a long run of correlations.
#include "emf/EMFCorrelator.h"
#include "emf/EMFReplyParser.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <malloc.h>

using namespace vesk::halvane;

namespace {

QByteArray binaryReplies(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        const float value = 0.5f + static_cast<float>(i % 40) * 0.25f;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        const char group[4] = {char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits)};
        bytes.append(group, 4);
    }
    return bytes;
}

QByteArray textReplies(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "EMF = " + QByteArray::number(0.5 + (i % 40) * 0.25, 'f', 1) + " mG\r\n";
    return bytes;
}

// Feeds `bytes` in pieces of `chunk` bytes, as the port would deliver them.
void parse(benchmark::State &state, const QByteArray &bytes, int chunk)
{
    EMFReplyParser parser;
    parser.setReplyState(EMFReplyParser::ReplyState::Measurement);
    EMFReplyParser::Result result;
    QVector<QByteArray> pieces;
    for (int at = 0; at < bytes.size(); at += chunk)
        pieces.append(bytes.mid(at, chunk));
    std::int64_t values = 0;
    for (auto _ : state) {
        for (const QByteArray &piece : pieces) {
            parser.feed(piece, result);
            values += result.values.size();
        }
    }
    benchmark::DoNotOptimize(values);
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["readings/s"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
}

void BM_ParseBinary(benchmark::State &state)
{
    parse(state, binaryReplies(1000), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ParseBinary)->Arg(4)->Arg(4000);

void BM_ParseText(benchmark::State &state)
{
    const QByteArray bytes = textReplies(300);
    // One reply per piece, as each poll brings one.
    EMFReplyParser parser;
    parser.setReplyState(EMFReplyParser::ReplyState::Measurement);
    EMFReplyParser::Result result;
    const QList<QByteArray> pieces = bytes.split('\n');
    std::int64_t values = 0;
    for (auto _ : state) {
        for (const QByteArray &piece : pieces) {
            parser.feed(piece.isEmpty() ? piece : piece + '\n', result);
            values += result.values.size();
        }
    }
    benchmark::DoNotOptimize(values);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseText);

// n pending spikes and n pending voice events (100 fills the queues), none within the window
// of another and none old enough to expire: every call walks all n x n pairs.
struct FullCorrelator
{
    EMFCorrelator correlator;
    VoiceDetectionEvent voice;
    EMFReading spike;

    explicit FullCorrelator(int n)
    {
        voice.confidence = 0.8f;
        voice.freqHz = 101.5e6;
        voice.audioSnippet = QVector<float>(32000, 0.1f);
        voice.steadyTimeSec = 10.5;
        spike.emfMilligauss = 12.0;
        for (int i = 0; i < n; ++i) {
            spike.steadyTimeSec = i * 0.005; // 0.0 .. 0.495 s
            correlator.onEMFSpike(spike);
            correlator.onVoiceDetected(voice);
        }
    }
};

void BM_CorrelatorVoiceWithFullQueues(benchmark::State &state)
{
    FullCorrelator full(static_cast<int>(state.range(0)));
    for (auto _ : state)
        full.correlator.onVoiceDetected(full.voice);
    if (full.correlator.correlatedEventCount() != 0)
        state.SkipWithError("queues paired unexpectedly");
}
BENCHMARK(BM_CorrelatorVoiceWithFullQueues)->Arg(10)->Arg(100);

void BM_CorrelatorSpikeWithFullQueues(benchmark::State &state)
{
    FullCorrelator full(static_cast<int>(state.range(0)));
    full.spike.steadyTimeSec = 0.25;
    for (auto _ : state)
        full.correlator.onEMFSpike(full.spike);
    if (full.correlator.correlatedEventCount() != 0)
        state.SkipWithError("queues paired unexpectedly");
}
BENCHMARK(BM_CorrelatorSpikeWithFullQueues)->Arg(10)->Arg(100);

// A meter steadily above threshold and a voice on every sweep: 100 000 pairs, each voice
// with its own 2 s snippet (16 kHz), as the detector hands them over. Reports the heap the
// correlator still holds afterwards.
std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd; // small chunks and mmapped ones
}

void BM_CorrelatorMemoryAfterPairs(benchmark::State &state)
{
    const int pairs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto correlator = std::make_unique<EMFCorrelator>();
        for (int i = 0; i < pairs; ++i) {
            EMFReading spike;
            spike.emfMilligauss = 12.0;
            spike.steadyTimeSec = 2.0 * i;
            VoiceDetectionEvent voice;
            voice.confidence = 0.8f;
            voice.freqHz = 101.5e6;
            voice.steadyTimeSec = 2.0 * i + 0.1;
            voice.audioSnippet = QVector<float>(32000, 0.1f);
            correlator->onEMFSpike(spike);
            correlator->onVoiceDetected(voice);
        }
        const std::size_t after = heapInUse();
        state.counters["bytes_held"] = static_cast<double>(after - before);
        state.counters["history_events"] = static_cast<double>(correlator->eventHistory().size());
        state.counters["events_made"] = correlator->correlatedEventCount();
    }
}
BENCHMARK(BM_CorrelatorMemoryAfterPairs)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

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
