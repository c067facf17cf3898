#pragma once

#include "sdr/FrequencyStep.h"

#include <cstddef>
#include <vector>

namespace vesk::halvane {

// Frequencies the investigator does not want tuned ("Skip this frequency"). A step is locked
// out when it lies within kToleranceHz of a listed frequency: steps are made by repeated
// addition, so 88 MHz + 33 × 200 kHz may differ from 94.6 MHz in its last bits.
struct StepLockouts
{
    static constexpr double kToleranceHz = 1.0;

    static bool matches(double stepHz, double lockoutHz);
    static bool isLockedOut(double stepHz, const double *lockouts, std::size_t count);
    // The lock-outs in ascending order, for isLockedOutSorted: a million steps against
    // thousands of lock-outs take a binary search each instead of a pass over all of them.
    static std::vector<double> sorted(const double *lockouts, std::size_t count);
    static bool isLockedOutSorted(double stepHz, const std::vector<double> &sortedLockouts);
    // Removes every locked-out step, keeping the others in their order; returns how many went.
    static std::size_t remove(std::vector<FrequencyStep> &steps, const double *lockouts, std::size_t count);
};

} // namespace vesk::halvane
