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

std::size_t StepLockouts::remove(std::vector<FrequencyStep> &steps, const double *lockouts, std::size_t count)
{
    if (count == 0)
        return 0;
    // Sorted once, so a million steps against thousands of lock-outs stay quick.
    std::vector<double> sorted(lockouts, lockouts + count);
    std::sort(sorted.begin(), sorted.end());
    const auto locked = [&sorted](const FrequencyStep &step) {
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), step.freqHz - kToleranceHz);
        return it != sorted.end() && matches(step.freqHz, *it);
    };
    const std::size_t before = steps.size();
    steps.erase(std::remove_if(steps.begin(), steps.end(), locked), steps.end());
    return before - steps.size();
}

} // namespace vesk::halvane
