#pragma once

#include "tools/simsdr/SimConfig.h"
#include "tools/simsdr/SimSignal.h"
#include "tools/simsdr/TunerState.h"

#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vesk::halvane::simsdr {

// The receive stream: hands out samples no faster than a real receiver would produce them
// at the current rate, measured on the steady clock, and reports an overflow when the
// reader falls so far behind that a real device would have dropped samples.
class SimReceiverStream {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kMaxBacklogSeconds = 0.5;

    explicit SimReceiverStream(const SimConfig& config);

    void activate(double sampleRate);
    void deactivate();
    bool isActive() const { return m_active; }

    // The sample clock starts afresh when the rate changes, as real hardware restarts.
    void restartClock(double sampleRate);

    // Called with `lock` (the device lock) held; waits on `wake` with the lock released, so
    // retunes from other threads go ahead while a read waits. Returns the number of samples
    // written, or a negative SoapySDR error code.
    int read(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, const TunerState& tuner,
             std::complex<float>* out, std::size_t count, long timeoutUs, long long& timeNs);

private:
    std::uint64_t dueSamples(Clock::time_point now) const; // due but not yet read
    Clock::time_point timeOfSample(std::uint64_t sample) const;
    void deliver(std::complex<float>* out, std::size_t n, const TunerState& tuner, long long& timeNs);

    SimSignal m_signal;
    bool m_unpaced;
    unsigned m_readErrorEvery;
    unsigned m_readTimeoutEvery;
    unsigned m_readStallMs;
    unsigned m_readStallCount;
    std::uint64_t m_readCalls = 0;

    bool m_active = false;
    bool m_everActivated = false;
    double m_rate = 0.0;
    Clock::time_point m_start;
    std::uint64_t m_delivered = 0; // since m_start
    std::uint64_t m_position = 0;  // programme time of the next sample, in samples
};

} // namespace vesk::halvane::simsdr
