#include "sdr/StepTable.h"

#include "sdr/StepLockouts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace vesk::halvane {

StepTable::StepTable(std::vector<FrequencyStep> steps) : m_steps(std::move(steps))
{
    // Sorted as (frequency, index) pairs side by side: equal frequencies stay in list order, and
    // the sort reads contiguous memory instead of chasing indices through a shuffled list.
    // A list in band order usually is in frequency order already: nothing to sort.
    const auto key = [](double hz) { return std::isnan(hz) ? std::numeric_limits<double>::infinity() : hz; };
    const bool ordered = std::is_sorted(m_steps.begin(), m_steps.end(), [&key](const FrequencyStep &a, const FrequencyStep &b) {
        return key(a.freqHz) < key(b.freqHz);
    });
    m_byFrequency.resize(m_steps.size());
    if (ordered) {
        std::iota(m_byFrequency.begin(), m_byFrequency.end(), 0u);
    } else {
        std::vector<std::pair<double, std::uint32_t>> keyed(m_steps.size());
        for (std::uint32_t i = 0; i < keyed.size(); ++i)
            keyed[i] = {key(m_steps[i].freqHz), i};
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t place = 0; place < keyed.size(); ++place)
            m_byFrequency[place] = keyed[place].second;
    }
    m_rank.resize(m_steps.size());
    for (std::uint32_t place = 0; place < m_byFrequency.size(); ++place)
        m_rank[m_byFrequency[place]] = place;
}

std::uint32_t StepTable::neighbourInFrequency(std::uint32_t index, int delta) const
{
    if (index >= m_steps.size())
        return index;
    const auto n = static_cast<std::int64_t>(m_steps.size());
    std::int64_t place = (std::int64_t(m_rank[index]) + delta) % n;
    if (place < 0)
        place += n;
    return m_byFrequency[static_cast<std::size_t>(place)];
}

std::optional<std::uint32_t> StepTable::find(double freqHz) const
{
    const auto first = std::lower_bound(
        m_byFrequency.begin(), m_byFrequency.end(), freqHz - StepLockouts::kToleranceHz,
        [this](std::uint32_t index, double hz) { return m_steps[index].freqHz < hz; });
    std::optional<std::uint32_t> found;
    for (auto it = first; it != m_byFrequency.end() && StepLockouts::matches(m_steps[*it].freqHz, freqHz); ++it)
        if (!found || *it < *found)
            found = *it;
    return found;
}

} // namespace vesk::halvane
