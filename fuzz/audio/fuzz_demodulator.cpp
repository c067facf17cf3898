// Feeds arbitrary IQ blocks (any bit pattern: NaN, Inf, huge, denormal) through the
// demodulation pipeline in every mode, rate pair and channel bandwidth, a few blocks in a row
// so the state carried between blocks is exercised. Every audio sample and the carried state
// must stay finite, no sample may exceed the level control's target, each block must give the
// audio announced for it in advance, and all blocks together exactly the audio rate's share of
// the IQ. Rates that cannot give audio at the audio rate give none.
#include "audio/DemodulationPipeline.h"
#include "audio/DemodulatorStages.h"
#include "audio/RationalResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vesk::halvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    // Rates a profile file could name, the ordinary ones and the odd ones.
    static const double sdrRates[] = {2400000.0, 2048000.0, 250000.0, 48000.0, 1000.0, 1.0};
    static const unsigned audioRates[] = {16000, 48000, 8000, 44100, 1, 0}; // 44100: resampled
    // No channel filter, the presets' bandwidths, and ones wider than any receiver.
    static const double bandwidths[] = {0.0, 200e3, 12.5e3, 10e3, 1e9, -5.0, 1.0, 3e6};
    const auto mode = static_cast<DemodulationMode>(data[0] % 7); // 6: unknown mode
    DemodulationPipeline pipeline;
    pipeline.setSdrSampleRate(sdrRates[data[1] % 6]);
    pipeline.setAudioSampleRate(audioRates[(data[1] / 6) % 6]);
    pipeline.setChannelBandwidth(bandwidths[(data[2] / 4) % 8]);
    pipeline.setDeemphasisSeconds(data[2] & 0x80 ? 50e-6 : 75e-6);
    const std::size_t blocks = 1 + data[2] % 4;
    data += 3;
    size -= 3;

    std::vector<dsp::IqSample> iq(size / sizeof(dsp::IqSample));
    if (!iq.empty())
        std::memcpy(iq.data(), data, iq.size() * sizeof(dsp::IqSample));
    const dsp::RatePlan plan = dsp::planRates(pipeline.sdrSampleRate(), pipeline.audioSampleRate());
    const bool refused = plan.problem != dsp::RateProblem::None;
    check(pipeline.rateProblem() == plan.problem);
    const long long factor = plan.factor;
    long long carry = 0;
    std::size_t total = 0;
    std::size_t audioTotal = 0;
    std::vector<float> audio;
    const std::size_t per = iq.size() / blocks + 1;
    for (std::size_t start = 0; start < iq.size(); start += per) {
        const std::size_t count = std::min(per, iq.size() - start);
        const std::size_t predicted = pipeline.audioCount(count);
        const bool produced = pipeline.process(iq.data() + start, count, 98.1e6, mode, audio);
        check(produced == (mode != DemodulationMode(6) && !refused));
        if (!produced)
            continue;
        // Exactly the audio announced in advance; over the run, exactly the audio rate's share.
        check(audio.size() == predicted);
        total += count;
        audioTotal += audio.size();
        check(audioTotal == dsp::RationalResampler::freshOutputCount(total / std::size_t(factor), plan.up, plan.down));
        carry = (carry + (long long)count) % factor;
        check(pipeline.carry() == carry);
        for (float v : audio)
            check(std::isfinite(v) && std::fabs(v) <= 0.9f * 1.0001f + 1e-6f);
        check(std::isfinite(pipeline.dcPreviousInput()));
        check(std::isfinite(pipeline.dcPreviousOutput()));
        check(std::isfinite(pipeline.previousSample().real()));
        check(std::isfinite(pipeline.previousSample().imag()));
    }
    return 0;
}
