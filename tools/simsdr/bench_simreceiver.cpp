// Cost of synthesising IQ in the simulated receiver, measured through SoapySDR as a
// program sees it. Each iteration reads one second of samples unpaced.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.h>

#include <benchmark/benchmark.h>

#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Five stations within reach of 100 MHz, one of each kind of programme.
const char* const kCrowdedBand = "WFM@100e6:tone1000|WFM@100.4e6:speech0|WFM@99.6e6:speech1|"
                                 "NFM@100.8e6:tone1000|AM@99.2e6:speech2";

// Opens the simulated device through SoapySDR with the given stations and tunes it to 100 MHz at
// 2.4 MHz. Each iteration then reads 2.4 million samples in reads of block samples.
void readOneSecond(benchmark::State& state, const std::string& stations, std::size_t block)
{
    // These are set before Device::make so that modules are found in VESK_SOAPY_MODULE_DIR and not
    // under an installed root, which is pointed at a path that does not exist.
    setenv("SOAPY_SDR_PLUGIN_PATH", VESK_SOAPY_MODULE_DIR, 1);
    setenv("SOAPY_SDR_ROOT", "/nonexistent", 1);
    const double rate = 2.4e6;
    // unpaced=1 is passed to the driver so that reads are not held to real time.
    SoapySDR::Device* device = SoapySDR::Device::make("driver=vesksim,unpaced=1,stations=" + stations);
    device->setSampleRate(SOAPY_SDR_RX, 0, rate);
    device->setFrequency(SOAPY_SDR_RX, 0, 100e6);
    SoapySDR::Stream* stream = device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    device->activateStream(stream);

    std::vector<std::complex<float>> buffer(block);
    void* buffs[] = {buffer.data()};
    for (auto _ : state) {
        std::size_t total = 0;
        // A read may return fewer than block samples, so the loop counts until a second's worth.
        // The last read can overshoot by up to block − 1.
        while (total < static_cast<std::size_t>(rate)) {
            int flags = 0;
            long long timeNs = 0;
            // The timeout is in microseconds. A read that times out or fails ends the run with an
            // error instead of looping forever.
            const int n = device->readStream(stream, buffs, block, flags, timeNs, 100000);
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            total += static_cast<std::size_t>(n);
        }
        // Keeps the compiler from treating the filled buffer as unused.
        benchmark::DoNotOptimize(buffer.data());
    }
    // Reports samples per second, counting each iteration as exactly 2.4 million samples.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rate));

    device->deactivateStream(stream);
    device->closeStream(stream);
    SoapySDR::Device::unmake(device);
}

void BM_NoiseOnly(benchmark::State& state) { readOneSecond(state, "", 4096); }
void BM_OneStation(benchmark::State& state) { readOneSecond(state, "WFM@100.2e6:speech0", 4096); }
void BM_FiveStations(benchmark::State& state) { readOneSecond(state, kCrowdedBand, 4096); }
// The same band read in 262144-sample blocks, which separates per-call overhead from synthesis
// cost.
void BM_FiveStationsLargeReads(benchmark::State& state) { readOneSecond(state, kCrowdedBand, 262144); }
// One WFM station per programme.
void BM_Programme(benchmark::State& state, const char* content)
{
    readOneSecond(state, std::string("WFM@100.2e6:") + content, 4096);
}

} // namespace

BENCHMARK(BM_NoiseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneStation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveStations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveStationsLargeReads)->Unit(benchmark::kMillisecond);
// Each capture registers a run named after its programme string.
BENCHMARK_CAPTURE(BM_Programme, tone, "tone1000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Programme, twotone, "twotone700x1900")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Programme, warble, "warble")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Programme, carrier, "carrier")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Programme, chord, "chord")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Programme, melody, "melody")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Programme, noise, "noise")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Programme, speech, "speech0")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
