/*
 * Logs the first failure outright, then counts the rest and reports the count once an interval has
 * passed or on cleared().
 */
#include "sdr/RepeatThrottle.h"

namespace vesk::halvane {

RepeatThrottle::Decision RepeatThrottle::occurred(std::int64_t nowMs)
{
    if (!m_active) {
        m_active = true;
        m_lastLineMs = nowMs;
        return {true, 0};
    }
    ++m_suppressed;
    if (nowMs - m_lastLineMs < m_intervalMs)
        return {};
    // E.g. occurrences at 0, 200, 400, 600, 800 and 1000: the line at 1000 reports 5.
    const Decision decision{true, m_suppressed};
    m_lastLineMs = nowMs;
    m_suppressed = 0;
    return decision;
}

std::uint64_t RepeatThrottle::cleared()
{
    const std::uint64_t pending = m_suppressed;
    m_active = false;
    m_suppressed = 0;
    return pending;
}

} // namespace vesk::halvane
