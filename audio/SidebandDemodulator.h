#pragma once

// Single-sideband reception by Weaver's method: the middle of the wanted audio band (300 to
// 3000 Hz above the tuned frequency for USB, below it for LSB) is shifted to 0 Hz, a low-pass
// on the complex samples keeps ±1350 Hz around it — the other sideband, and the carrier, lie
// in its stopband — and the result, decimated to the audio rate, is shifted back up and its
// real part taken. The low-pass is a decimating cascade like the other audio filters, so the
// work is done at the lowest rate it allows, and nothing depends on how the stream is cut.

#include "audio/DecimatorCascade.h"
#include "audio/DemodulatorStages.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::halvane::dsp {

class SidebandDemodulator
{
public:
    static constexpr double kLowHz = 300.0;
    static constexpr double kHighHz = 3000.0;
    // Where the low-pass around the shifted band reaches its stopband: past the band's edges
    // by its own distance from the carrier, so the other sideband's audio from kLowHz on and
    // the carrier are gone.
    static constexpr double kTransitionHz = 2.0 * kLowHz;

    // upper: USB (else LSB). Designs the filters (allocates); `carry` inputs count as taken
    // towards the next output.
    void configure(double inputRate, int factor, bool upper, double attenuationDb, long long carry = 0);
    void clearHistory() { m_lowPass.clearHistory(); }

    int factor() const { return m_lowPass.factor(); }
    long long carry() const { return m_lowPass.carry(); }
    std::size_t outputCount(std::size_t count) const { return m_lowPass.outputCount(count); }
    double settlingSeconds() const { return m_lowPass.settlingSeconds(); }
    const DecimatorCascade<IqSample> &lowPass() const { return m_lowPass; }

    // `out` has room for outputCount(count) values; returns how many it wrote. No allocation.
    std::size_t process(const IqSample *in, std::size_t count, float *out);

private:
    // e^{j·2π·f·n/rate} for n = 0, 1, 2, …: a fine table within each run of kRun samples and
    // the run's start recomputed from its phase, so no rounding builds up and every sample's
    // value depends only on n, never on where a block began.
    class Mixer
    {
    public:
        void configure(double frequencyHz, double rate);
        IqSample next();

    private:
        static constexpr std::size_t kRun = 64;
        std::array<IqSample, kRun> m_fine{};
        double m_cyclesPerRun = 0.0;
        double m_phase = 0.0; // of the current run's start, in cycles, 0 … 1
        IqSample m_start{1.0f, 0.0f};
        std::size_t m_index = 0;
    };

    DecimatorCascade<IqSample> m_lowPass;
    Mixer m_down;
    Mixer m_up;
    std::vector<IqSample> m_shifted;
    std::vector<IqSample> m_decimated;
};

} // namespace vesk::halvane::dsp
