// The playback ring buffer under its real load: one thread writing demodulated blocks, the
// other reading 512-frame buffers as the audio callback does; next to
// boost::lockfree::spsc_queue doing the same. Samples moved per second.
#include "audio/AudioRingBuffer.h"
#include "common/SampleRateConverter.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

using namespace vesk::halvane;

namespace {

constexpr std::size_t kCapacity = 131072;
constexpr std::size_t kReadFrames = 512;
constexpr std::size_t kSamplesPerRun = 1 << 22;

template<typename Write, typename Read>
void transfer(std::size_t blockSize, Write write, Read read)
{
    std::thread producer([&] {
        const std::vector<float> block(blockSize, 0.25f);
        std::size_t sent = 0;
        while (sent < kSamplesPerRun) {
            const std::size_t want = std::min(blockSize, kSamplesPerRun - sent);
            std::size_t done = 0;
            while (done < want) {
                const std::size_t n = write(block.data() + done, want - done);
                if (n == 0)
                    std::this_thread::yield(); // full: let the reader run on a busy machine
                done += n;
            }
            sent += want;
        }
    });
    std::vector<float> buffer(kReadFrames);
    std::size_t received = 0;
    while (received < kSamplesPerRun) {
        const std::size_t n = read(buffer.data(), kReadFrames);
        if (n == 0)
            std::this_thread::yield();
        received += n;
    }
    producer.join();
    benchmark::DoNotOptimize(buffer.data());
}

void BM_AudioRingBuffer(benchmark::State &state)
{
    AudioRingBuffer ring(kCapacity);
    for (auto _ : state) {
        transfer(
            std::size_t(state.range(0)),
            [&ring](const float *data, std::size_t n) { return ring.write(data, n); },
            [&ring](float *out, std::size_t n) { return ring.read(out, n); });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamplesPerRun));
}
BENCHMARK(BM_AudioRingBuffer)->ArgName("block")->Arg(27)->Arg(81)->Arg(4096)->UseRealTime();

void BM_BoostSpscQueue(benchmark::State &state)
{
    // spsc_queue keeps one slot free, so ask for one more to hold as many samples.
    boost::lockfree::spsc_queue<float> queue(kCapacity + 1);
    for (auto _ : state) {
        transfer(
            std::size_t(state.range(0)),
            [&queue](const float *data, std::size_t n) { return queue.push(data, n); },
            [&queue](float *out, std::size_t n) { return queue.pop(out, n); });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamplesPerRun));
}
BENCHMARK(BM_BoostSpscQueue)->ArgName("block")->Arg(27)->Arg(81)->Arg(4096)->UseRealTime();

// The producer's cost when the device refused the profile's rate: each demodulated block is
// converted before it is queued (16000 → 48000 Hz, 27-sample blocks; 44100 → 48000 Hz).
// Items are source samples; the ring is drained in place, on the same thread.
void BM_ConvertingWrite(benchmark::State &state)
{
    const auto sourceRate = static_cast<unsigned>(state.range(0));
    SampleRateConverter converter(sourceRate, 48000);
    AudioRingBuffer ring(kCapacity);
    const std::vector<float> block(27, 0.25f);
    std::vector<float> sink(kReadFrames);
    for (auto _ : state) {
        converter.process(block.data(), block.size(),
                          [&ring](const float *samples, std::size_t n) { ring.write(samples, n); });
        while (ring.availableRead() >= kReadFrames)
            ring.read(sink.data(), kReadFrames);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_ConvertingWrite)->ArgName("from")->Arg(16000)->Arg(44100);

} // namespace

BENCHMARK_MAIN();
