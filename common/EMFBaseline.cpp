/*
 * Keeps the meter's running baseline as a sliding window of at most kCapacity values, oldest
 * first. The mean is worked out again from the whole window on each add().
 */
#include "common/EMFBaseline.h"

#include <algorithm>
#include <numeric>

namespace vesk::halvane {

bool EMFBaseline::isSpike(double value, double threshold) const
{
    return std::max(value - m_mean, value) > threshold;
}

void EMFBaseline::add(double value)
{
    m_history.push_back(value);
    // The 101st value pushes the oldest one out, so the mean always covers the latest 100 values.
    if (m_history.size() > kCapacity)
        m_history.erase(m_history.begin());
    m_mean = std::accumulate(m_history.begin(), m_history.end(), 0.0) / static_cast<double>(m_history.size());
}

void EMFBaseline::reset()
{
    m_history.clear();
    m_mean = 0.0;
}

} // namespace vesk::halvane
