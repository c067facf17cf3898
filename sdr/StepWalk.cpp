#include "sdr/StepWalk.h"

#include "sdr/MinstdShuffle.h"

#include <algorithm>
#include <numeric>

namespace vesk::halvane {

void StepWalk::reset(std::uint32_t length, SweepOrder order, std::uint32_t seed, bool downward)
{
    m_length = length;
    m_order = order;
    m_position = 0;
    m_downward = order == SweepOrder::BackAndForth && downward && length > 1;
    m_index = m_downward ? length - 1 : 0;
    m_generator.seed(seed % 2147483647u == 0 ? 1u : seed % 2147483647u);
    m_permutation.clear();
    if (order == SweepOrder::Random) {
        m_permutation.resize(length);
        shuffle();
    }
}

void StepWalk::shuffle()
{
    std::iota(m_permutation.begin(), m_permutation.end(), 0u);
    // Each cycle's seed comes from the walk's own generator: a new order every cycle, the
    // same sequence of orders for the same first seed.
    minstdShuffle(m_permutation, static_cast<std::uint32_t>(m_generator()));
}

std::uint32_t StepWalk::current() const
{
    if (m_length == 0)
        return 0;
    switch (m_order) {
    case SweepOrder::Reverse:
        return m_length - 1 - m_position;
    case SweepOrder::BackAndForth:
        return m_index;
    case SweepOrder::Random:
        return m_permutation[m_position];
    case SweepOrder::Forward:
        break;
    }
    return m_position;
}

bool StepWalk::downward() const
{
    return m_order == SweepOrder::Reverse || (m_order == SweepOrder::BackAndForth && m_downward);
}

bool StepWalk::advance()
{
    if (m_length == 0)
        return false;
    if (m_order == SweepOrder::BackAndForth) {
        if (m_length == 1)
            return true;
        const bool atEnd = m_downward ? m_index == 0 : m_index == m_length - 1;
        if (atEnd) {
            m_downward = !m_downward;
            m_position = 0;
        } else {
            ++m_position;
        }
        m_index = m_downward ? m_index - 1 : m_index + 1;
        return atEnd;
    }
    if (++m_position < m_length)
        return false;
    m_position = 0;
    if (m_order == SweepOrder::Random)
        shuffle();
    return true;
}

void StepWalk::seekTo(std::uint32_t index)
{
    if (m_length == 0)
        return;
    index %= m_length;
    switch (m_order) {
    case SweepOrder::Forward:
        m_position = index;
        break;
    case SweepOrder::Reverse:
        m_position = m_length - 1 - index;
        break;
    case SweepOrder::BackAndForth:
        // The walk keeps its direction; the cycle's position counts from the end it left.
        m_index = index;
        m_position = m_downward ? m_length - 1 - index : index;
        if (m_downward && m_position > 0)
            --m_position; // a downward cycle starts beside the top end
        break;
    case SweepOrder::Random: {
        const auto at = std::find(m_permutation.begin(), m_permutation.end(), index);
        const auto where = static_cast<std::uint32_t>(at - m_permutation.begin());
        // Bring the index to the current position, so it is visited now and the rest of
        // the cycle is still each remaining step once.
        if (where < m_position) {
            // Already visited in this cycle: it becomes the visit under way, and every step
            // not yet visited still follows once.
            std::rotate(m_permutation.begin() + where, m_permutation.begin() + where + 1,
                        m_permutation.begin() + m_position);
            --m_position;
        } else {
            std::swap(m_permutation[where], m_permutation[m_position]);
        }
        break;
    }
    }
}

std::vector<std::vector<std::uint32_t>> expandVisits(std::uint32_t length, SweepOrder order,
                                                     std::uint32_t cycles, std::uint32_t seed)
{
    std::vector<std::vector<std::uint32_t>> out;
    if (length == 0)
        return out;
    StepWalk walk;
    walk.reset(length, order, seed);
    std::vector<std::uint32_t> cycle;
    while (out.size() < cycles) {
        cycle.push_back(walk.current());
        if (walk.advance()) {
            out.push_back(cycle);
            cycle.clear();
        }
    }
    return out;
}

} // namespace vesk::halvane
