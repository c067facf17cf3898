#pragma once

#include <cstddef>
#include <vector>

namespace vesk::halvane {

// The running baseline of the meter: the mean of the last accepted values, oldest first.
// A plain value so that the spike rule can be checked without a port.
class EMFBaseline
{
public:
    static constexpr std::size_t kCapacity = 100;

    EMFBaseline() { m_history.reserve(kCapacity + 1); }

    // Tested against the baseline before the value joins it. As the baseline is a mean of
    // non-negative values this is the same as value > threshold: equality is no spike.
    bool isSpike(double value, double threshold) const;
    void add(double value);
    void reset();

    double mean() const { return m_mean; }
    std::size_t size() const { return m_history.size(); }
    const std::vector<double> &history() const { return m_history; }

private:
    std::vector<double> m_history;
    double m_mean = 0.0;
};

} // namespace vesk::halvane
