#pragma once

// Linear-phase low-pass filters for the receiver chain, designed once when the chain is set
// up (never per block): a windowed sinc whose Kaiser window trades length for stopband depth.

#include <cstddef>
#include <vector>

namespace vesk::halvane::dsp {

// What a low-pass must do, in Hz at the rate it runs at.
struct LowPassSpec
{
    double sampleRate = 0.0;
    double passHz = 0.0;   // flat (within the stopband's ripple) up to here
    double stopHz = 0.0;   // attenuated by at least attenuationDb from here
    double attenuationDb = 80.0;
};

// The longest filter a stage may have; an absurd specification gets a wider transition
// instead of an unbounded filter.
inline constexpr std::size_t kMaxFilterTaps = 4095;

// Taps the Kaiser estimate asks for (odd, at least 3, at most kMaxFilterTaps).
std::size_t lowPassLength(const LowPassSpec &spec);

// The filter's taps, scaled so that its gain at 0 Hz is `gain`.
std::vector<float> designLowPass(const LowPassSpec &spec, double gain = 1.0);
// The same design with a length of `taps` (at least 1), however long: for a filter that is
// sampled more finely than it runs (the phases of a resampler), beyond kMaxFilterTaps.
std::vector<float> designLowPassOfLength(const LowPassSpec &spec, std::size_t taps, double gain = 1.0);

} // namespace vesk::halvane::dsp
