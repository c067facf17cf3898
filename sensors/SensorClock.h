#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vesk::halvane {

// A monotonic clock that several sensors share, so that readings from sensors created at
// different moments lie on one time axis. Restarting it and reading it may happen on
// different threads: the origin is a single atomic.
class SensorClock
{
public:
    SensorClock() { restart(); }

    void restart() { m_originNs.store(nowNs(), std::memory_order_relaxed); }

    double elapsedSeconds() const
    {
        return double(nowNs() - m_originNs.load(std::memory_order_relaxed)) / 1e9;
    }

private:
    static std::int64_t nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::atomic<std::int64_t> m_originNs{0};
};

} // namespace vesk::halvane
