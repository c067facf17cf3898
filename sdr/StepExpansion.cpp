#include "sdr/StepExpansion.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

StepExpansion StepExpansion::expand(const SweepBand *bands, std::size_t bandCount, const TunerRange &range,
                                    std::size_t maxSteps)
{
    StepExpansion out;
    const bool clip = range.clips();

    // Reserve what the bands announce, never more than the bound: a hostile band must not
    // reserve gigabytes before the first step is made.
    std::uint64_t announced = 0;
    for (std::size_t b = 0; b < bandCount; ++b)
        announced += std::uint64_t(bands[b].stepCount()) + 1; // +1: start == stop visits once
    out.steps.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(announced, maxSteps)));

    std::size_t visited = 0;
    for (std::size_t b = 0; b < bandCount && !out.truncated; ++b) {
        const SweepBand &band = bands[b];
        if (!std::isfinite(band.startFreqHz) || !std::isfinite(band.stopFreqHz)
            || !std::isfinite(band.stepSizeHz) || !(band.stepSizeHz > 0.0))
            continue;
        // Repeated addition, so a band whose start equals its stop still yields its start.
        for (double f = band.startFreqHz; f <= band.stopFreqHz;) {
            if (visited == maxSteps) {
                out.truncated = true;
                break;
            }
            ++visited;
            if (clip && (f < range.minFrequencyHz || f > range.maxFrequencyHz))
                ++out.skipped;
            else
                out.steps.push_back(FrequencyStep{f, band.demodMode, band.bandwidthHz, band.stepSizeHz});
            const double next = f + band.stepSizeHz;
            if (!(next > f)) { // too small for the frequency's precision
                ++out.stalledBands;
                break;
            }
            f = next;
        }
    }
    return out;
}

} // namespace vesk::halvane
