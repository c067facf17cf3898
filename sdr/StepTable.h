#pragma once

#include "sdr/FrequencyStep.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::halvane {

// A step list together with its frequency order. The sweep walks the list in its own order
// (band order, or the one shuffle of a randomized profile), but a held step moves to its
// neighbour in frequency, and a step is found again by its frequency when a new list replaces
// this one. Built once per list, then only read: the sweep thread shares it without a lock.
class StepTable
{
public:
    StepTable() = default;
    explicit StepTable(std::vector<FrequencyStep> steps);

    const std::vector<FrequencyStep> &steps() const { return m_steps; }
    std::size_t size() const { return m_steps.size(); }
    bool empty() const { return m_steps.empty(); }
    const FrequencyStep &operator[](std::size_t index) const { return m_steps[index]; }

    // The index of the step `delta` places above (below, when negative) the step at `index` in
    // frequency order, wrapping round at the lowest and highest frequency. Steps of the same
    // frequency keep their list order. An index outside the list gives itself.
    std::uint32_t neighbourInFrequency(std::uint32_t index, int delta) const;
    // The index of a step within StepLockouts::kToleranceHz of freqHz (the first in list order
    // among equals), or none.
    std::optional<std::uint32_t> find(double freqHz) const;

private:
    std::vector<FrequencyStep> m_steps;
    std::vector<std::uint32_t> m_byFrequency; // step indices, lowest frequency first
    std::vector<std::uint32_t> m_rank;        // each step's place in m_byFrequency
};

} // namespace vesk::halvane
