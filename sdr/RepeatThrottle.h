#pragma once

#include <cstdint>

namespace vesk::halvane {

// Decides which occurrences of a repeating failure get a log line: the first one gets its
// own line; later ones are counted and reported as "repeated N times" at most once per
// interval, the rest of the count when the failures stop. Every occurrence is in exactly one
// line. Value-type state, time passed in by the caller.
class RepeatThrottle
{
public:
    explicit RepeatThrottle(std::int64_t intervalMs = 1000) : m_intervalMs(intervalMs) {}

    struct Decision
    {
        bool log = false;          // write a line now
        std::uint64_t repeats = 0; // 0: the failure's own line; else the count since the last line, this one included
    };

    // One more occurrence at nowMs.
    Decision occurred(std::int64_t nowMs);
    // The failures stopped: the count of occurrences not yet reported (0: nothing to write).
    // The next occurrence is logged at once again.
    std::uint64_t cleared();

private:
    std::int64_t m_intervalMs;
    bool m_active = false;
    std::int64_t m_lastLineMs = 0;
    std::uint64_t m_suppressed = 0;
};

} // namespace vesk::halvane
