#pragma once

#include "common/EMFBaseline.h"

#include <cstddef>

namespace vesk::halvane {

// What a spike is measured against.
enum class EMFThresholdMode : int {
    // The reading itself is above the threshold: any field stronger than that counts, the
    // same everywhere. Near wiring or an appliance every reading may be a spike.
    Absolute = 0,
    // The reading is more than the threshold above the room's baseline (the mean of the
    // readings before it), so a steady strong field nearby is no spike, a change is.
    AboveBaseline = 1,
};

// The rule the meter reader flags spikes by: a mode and a threshold in mG. A plain value,
// so that a table of readings can be checked without a port.
struct EMFSpikeRule
{
    static constexpr double kDefaultThresholdMilligauss = 5.0;
    // A baseline of fewer readings than this is no baseline yet (one second of polls):
    // judged against it, the first readings after connecting would all be spikes.
    static constexpr std::size_t kMinBaselineReadings = 10;

    EMFThresholdMode mode = EMFThresholdMode::Absolute;
    double thresholdMilligauss = kDefaultThresholdMilligauss;

    // Judged against the baseline before the value joins it; equal to the threshold is no
    // spike.
    bool isSpike(double value, const EMFBaseline &baseline) const;

    // The names session files use: "absolute" and "above_baseline".
    static const char *modeKey(EMFThresholdMode mode);

    bool operator==(const EMFSpikeRule &other) const
    {
        return mode == other.mode && thresholdMilligauss == other.thresholdMilligauss;
    }
    bool operator!=(const EMFSpikeRule &other) const { return !(*this == other); }
};

} // namespace vesk::halvane
