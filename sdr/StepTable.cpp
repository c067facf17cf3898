#include "sdr/StepTable.h"

#include "sdr/StepLockouts.h"

#include <algorithm>
#include <numeric>

namespace vesk::halvane {

StepTable::StepTable(std::vector<FrequencyStep> steps) : m_steps(std::move(steps))
{
    m_byFrequency.resize(m_steps.size());
    std::iota(m_byFrequency.begin(), m_byFrequency.end(), 0u);
    std::stable_sort(m_byFrequency.begin(), m_byFrequency.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return m_steps[a].freqHz < m_steps[b].freqHz; });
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
