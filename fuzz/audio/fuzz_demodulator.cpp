// Feeds arbitrary IQ blocks (any bit pattern: NaN, Inf, huge, denormal) through the
// demodulation pipeline in every mode and rate pair, a few blocks in a row so the state
// carried between blocks is exercised. Every audio sample and the carried state must stay
// finite, and the audio block must have the length the decimation factor gives.
#include "audio/DemodulationPipeline.h"
#include "audio/DemodulatorStages.h"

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
    static const unsigned audioRates[] = {16000, 48000, 8000, 44100, 1, 0};
    const auto mode = static_cast<DemodulationMode>(data[0] % 7); // 6: unknown mode
    DemodulationPipeline pipeline;
    pipeline.setSdrSampleRate(sdrRates[data[1] % 6]);
    pipeline.setAudioSampleRate(audioRates[(data[1] / 6) % 6]);
    const std::size_t blocks = 1 + data[2] % 4;
    data += 3;
    size -= 3;

    std::vector<dsp::IqSample> iq(size / sizeof(dsp::IqSample));
    if (!iq.empty())
        std::memcpy(iq.data(), data, iq.size() * sizeof(dsp::IqSample));
    const int factor = dsp::decimationFactor(pipeline.sdrSampleRate(), pipeline.audioSampleRate());
    std::vector<float> audio;
    const std::size_t per = iq.size() / blocks + 1;
    for (std::size_t start = 0; start < iq.size(); start += per) {
        const std::size_t count = std::min(per, iq.size() - start);
        const bool produced = pipeline.process(iq.data() + start, count, mode, audio);
        check(produced == (mode != DemodulationMode(6)));
        if (!produced)
            continue;
        check(audio.size() == dsp::decimatedLength(count, factor));
        for (float v : audio)
            check(std::isfinite(v) && std::fabs(v) <= 0.9f * 1.0001f + 1e-6f);
        check(std::isfinite(pipeline.dcPreviousInput()));
        check(std::isfinite(pipeline.dcPreviousOutput()));
        check(std::isfinite(pipeline.previousSample().real()));
        check(std::isfinite(pipeline.previousSample().imag()));
    }
    return 0;
}
