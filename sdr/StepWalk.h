#pragma once

#include "sdr/SweepOrder.h"

#include <cstdint>
#include <random>
#include <vector>

namespace vesk::halvane {

// Walks a step list of a given length in a sweep order, one visit at a time, and says when
// a cycle is complete. A value type without Qt: the sweep loop owns one, and the tests walk
// it without a receiver. Only reset() allocates (the random order's permutation), so the
// loop allocates when a new list arrives, never per step.
//
// A cycle visits every step once: forward, reverse and random cycles are permutations of the
// list. Back and forth turns at each end without visiting the end step twice in a row: its
// first cycle runs 0 .. n-1, each later one runs back to the other end starting beside the
// end it turned at, so with the end it turned at it covers every step once.
class StepWalk
{
public:
    // A back-and-forth walk starts upward from the first step, or, with `downward`, downward
    // from the last; the other orders ignore it.
    void reset(std::uint32_t length, SweepOrder order, std::uint32_t seed, bool downward = false);

    std::uint32_t length() const { return m_length; }
    SweepOrder order() const { return m_order; }
    // The index of the step to visit now (0 for an empty list).
    std::uint32_t current() const;
    // Visits already made in the cycle under way: 0 at the start of a cycle.
    std::uint32_t positionInCycle() const { return m_position; }
    // Whether the walk travels toward index 0: always in reverse, on the way back in back and
    // forth. A new list or order carries it on, so a sweep walking down keeps walking down.
    bool downward() const;
    // Moves to the next visit; true when the visit just made completed a cycle.
    bool advance();
    // Makes index the step to visit now, keeping the cycle count's rhythm as far as the order
    // allows (forward and reverse restart their position from the index; random finds it in
    // this cycle's shuffle). An index outside the list is reduced modulo its length.
    void seekTo(std::uint32_t index);

private:
    void shuffle();

    std::uint32_t m_length = 0;
    SweepOrder m_order = SweepOrder::Forward;
    std::uint32_t m_position = 0; // visits made in this cycle
    std::uint32_t m_index = 0;    // back and forth: the step under the cursor
    bool m_downward = false;      // back and forth: walking toward index 0
    std::vector<std::uint32_t> m_permutation; // random: this cycle's order
    std::minstd_rand m_generator;
};

// The visits of the first `cycles` cycles, each as a list of step indices: what the tables
// in the tests compare, and a reading aid for the rules above.
std::vector<std::vector<std::uint32_t>> expandVisits(std::uint32_t length, SweepOrder order,
                                                     std::uint32_t cycles, std::uint32_t seed = 1);

} // namespace vesk::halvane
