#pragma once

// Low-pass filtering and decimation by a whole factor in up to three FIR stages. A large
// factor in one stage needs a very long filter; splitting it (2.4 MS/s → 240 kS/s → 48 kS/s,
// say) lets the early stages use short filters with wide transitions, since only what would
// alias into the final band has to go. The split is chosen for the fewest multiplications
// per input sample.

#include "audio/FirDecimator.h"
#include "audio/FirDesign.h"

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace vesk::halvane::dsp {

template <typename T>
class DecimatorCascade
{
public:
    static constexpr std::size_t kMaxStages = 3;

    // Designs the stages for `factor` (≥ 1) at `inputRate` that keep [0, passHz] and remove
    // everything from stopHz on, with an overall gain of `gain` (allocates). `carry` inputs
    // count as already taken towards the next output, so that a redesign does not shift the
    // output's timing.
    void configure(double inputRate, int factor, double passHz, double stopHz, double attenuationDb,
                   double gain, long long carry = 0);
    // Zeros every stage's history; the timing carries on.
    void clearHistory();

    int factor() const { return m_factor; }
    std::size_t stageCount() const { return m_stageCount; }
    const FirDecimator<T> &stage(std::size_t index) const { return m_stages[index]; }
    // Inputs taken since the last output (0 … factor − 1).
    long long carry() const;
    // Outputs the next `count` inputs will give.
    std::size_t outputCount(std::size_t count) const
    {
        return std::size_t((carry() + static_cast<long long>(count)) / m_factor);
    }
    // How long an impulse at the input keeps ringing at the output, in seconds.
    double settlingSeconds() const { return m_settlingSeconds; }
    // Multiplications per input sample, for comparing designs.
    double costPerInput() const { return m_cost; }

    // Filters and decimates; `out` has room for outputCount(count) values. No allocation.
    std::size_t process(const T *in, std::size_t count, T *out);

private:
    std::array<FirDecimator<T>, kMaxStages> m_stages;
    std::array<std::vector<T>, kMaxStages - 1> m_between;
    std::size_t m_stageCount = 0;
    int m_factor = 1;
    double m_settlingSeconds = 0.0;
    double m_cost = 0.0;
};

// The stage factors (product = factor) with the least estimated work, first stage first.
std::vector<int> planDecimation(double inputRate, int factor, double passHz, double stopHz,
                                double attenuationDb);

// The low-pass each stage of a plan needs: the final band must come through untouched, and
// what would fold onto [0, stopHz] at a stage's output rate must be gone (the last stage
// removes the rest).
std::vector<LowPassSpec> decimationStageSpecs(double inputRate, const std::vector<int> &factors, double passHz,
                                              double stopHz, double attenuationDb);

extern template class DecimatorCascade<float>;
extern template class DecimatorCascade<std::complex<float>>;

} // namespace vesk::halvane::dsp
