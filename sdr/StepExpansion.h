#pragma once

#include "sdr/FrequencyStep.h"
#include "sdr/SweepBand.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::halvane {

// The tuner's reachable range; clipping applies only when it is trusted (valid and not empty).
struct TunerRange
{
    bool valid = false;
    double minFrequencyHz = 0.0;
    double maxFrequencyHz = 0.0;

    bool clips() const { return valid && minFrequencyHz < maxFrequencyHz; }
};

// Expands a profile's bands into the flat step list, without a device: every band from its
// start by repeated addition of its step while not above its stop, steps outside a trusted
// tuner range left out. Profiles come from files, so the work is bounded: at most maxSteps
// frequencies are visited in all (in range or not; the rest of the profile is dropped), a
// band with a non-finite value contributes nothing, and a step too small to advance the
// frequency ends its band.
class StepExpansion
{
public:
    // Far above the largest preset (16 996 steps), and 24 MB of steps at most.
    static constexpr std::size_t kMaxSteps = 1000000;

    std::vector<FrequencyStep> steps;
    std::size_t skipped = 0;      // outside the tuner's range
    bool truncated = false;       // the profile has more than maxSteps frequencies
    std::size_t stalledBands = 0; // bands ended because their step does not advance

    static StepExpansion expand(const SweepBand *bands, std::size_t bandCount, const TunerRange &range,
                                std::size_t maxSteps = kMaxSteps);
};

} // namespace vesk::halvane
