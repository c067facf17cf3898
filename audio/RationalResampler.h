#pragma once

// Brings audio from the rate the whole-number decimation reaches down to exactly the audio
// rate: rate × up / down, with up ≤ down. Output k falls at input time k · down / up, kept as
// a whole-number count and a remainder, so the output rate is exact however long the stream
// runs. Each output is a windowed-sinc interpolation at that time, from a table of the
// filter's phases (kPhases of them, linearly interpolated between neighbours, which keeps the
// error below −90 dB). History, position and remainder carry from block to block, so the output
// does not depend on how the stream is cut.

#include "audio/FirDesign.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::halvane::dsp {

class RationalResampler
{
public:
    static constexpr std::size_t kPhases = 256;
    static constexpr std::size_t kChunk = 4096;

    // up = down (or either 0) passes samples through. The filter keeps [0, passHz] and removes
    // what would fold onto it at the output rate, from stopHz on (allocates). With the same
    // ratio as before, the timing carries on.
    void configure(std::uint64_t up, std::uint64_t down, double inputRate, double passHz, double stopHz,
                   double attenuationDb);
    void clearHistory();

    bool isActive() const { return m_up != m_down; }
    std::uint64_t up() const { return m_up; }
    std::uint64_t down() const { return m_down; }
    std::size_t tapsPerPhase() const { return m_taps; }
    double settlingSeconds() const { return m_settlingSeconds; }
    // Outputs the next `count` inputs will give.
    std::size_t outputCount(std::size_t count) const;
    // Outputs `count` inputs give to a resampler that has taken none yet.
    static std::size_t freshOutputCount(std::size_t count, std::uint64_t up, std::uint64_t down);

    // `out` has room for outputCount(count) values; returns how many it wrote. No allocation.
    std::size_t process(const float *in, std::size_t count, float *out);

private:
    float interpolate(const float *window) const;

    std::uint64_t m_up = 1;
    std::uint64_t m_down = 1;
    std::size_t m_taps = 1;
    double m_settlingSeconds = 0.0;
    // Row p (0 … kPhases) holds the filter at offset p / kPhases of a sample, oldest tap first.
    std::vector<float> m_rows;
    std::vector<float> m_buffer; // history, then the chunk being resampled

    std::uint64_t m_wait = 1;      // inputs to take until the next output (that one included)
    std::uint64_t m_remainder = 0; // the next output's offset after its input, in 1/up samples
};

} // namespace vesk::halvane::dsp
