/*
 * Decides whether one reading is a spike under the chosen mode, and gives the mode's key for
 * session files.
 */
#include "common/EMFSpikeRule.h"

namespace vesk::halvane {

bool EMFSpikeRule::isSpike(double value, const EMFBaseline &baseline) const
{
    switch (mode) {
    case EMFThresholdMode::Absolute:
        return value > thresholdMilligauss;
    case EMFThresholdMode::AboveBaseline:
        // While fewer than 10 readings have joined, nothing is a spike. For example, with mean 3.0
        // and threshold 5, a reading of 8.0 is no spike and 8.1 is.
        return baseline.size() >= kMinBaselineReadings && value - baseline.mean() > thresholdMilligauss;
    }
    // Reached only for a mode value outside the enum.
    return false;
}

const char *EMFSpikeRule::modeKey(EMFThresholdMode mode)
{
    return mode == EMFThresholdMode::AboveBaseline ? "above_baseline" : "absolute";
}

} // namespace vesk::halvane
