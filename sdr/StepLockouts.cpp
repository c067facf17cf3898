/*
 * Tests frequency steps against lock-out frequencies within kToleranceHz, either by scanning the
 * whole list or by binary search over a sorted copy. remove() sorts the lock-outs once, then
 * filters the steps in place.
 */
#include "sdr/StepLockouts.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

bool StepLockouts::matches(double stepHz, double lockoutHz)
{
    return std::fabs(stepHz - lockoutHz) <= kToleranceHz;
}

bool StepLockouts::isLockedOut(double stepHz, const double *lockouts, std::size_t count)
{
    return std::any_of(lockouts, lockouts + count, [stepHz](double l) { return matches(stepHz, l); });
}

std::vector<double> StepLockouts::sorted(const double *lockouts, std::size_t count)
{
    std::vector<double> out(lockouts, lockouts + count);
    std::sort(out.begin(), out.end());
    return out;
}

bool StepLockouts::isLockedOutSorted(double stepHz, const std::vector<double> &sortedLockouts)
{
    // The first lock-out at or above stepHz - 1 is the only candidate: a later one lies farther
    // above. For example, 94.6 MHz against {94.5 MHz, 94.6 MHz + 0.5 Hz} finds the second, which
    // is 0.5 Hz away and matches.
    const auto it = std::lower_bound(sortedLockouts.begin(), sortedLockouts.end(), stepHz - kToleranceHz);
    return it != sortedLockouts.end() && matches(stepHz, *it);
}

std::size_t StepLockouts::remove(std::vector<FrequencyStep> &steps, const double *lockouts, std::size_t count)
{
    // With no lock-outs there is nothing to sort or scan, and no step goes.
    if (count == 0)
        return 0;
    const std::vector<double> order = sorted(lockouts, count);
    const auto locked = [&order](const FrequencyStep &step) { return isLockedOutSorted(step.freqHz, order); };
    const std::size_t before = steps.size();
    steps.erase(std::remove_if(steps.begin(), steps.end(), locked), steps.end());
    return before - steps.size();
}

} // namespace vesk::halvane
