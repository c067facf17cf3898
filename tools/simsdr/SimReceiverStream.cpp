#include "tools/simsdr/SimReceiverStream.h"

#include <SoapySDR/Constants.h>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Logger.h>

#include <algorithm>
#include <cmath>

namespace vesk::halvane::simsdr {

SimReceiverStream::SimReceiverStream(const SimConfig& config)
    : m_signal(config)
    , m_unpaced(config.unpaced)
    , m_readErrorEvery(config.readErrorEvery)
    , m_readTimeoutEvery(config.readTimeoutEvery)
    , m_readStallMs(config.readStallMs)
    , m_readStallCount(config.readStallCount)
{
}

void SimReceiverStream::activate(double sampleRate)
{
    m_active = true;
    m_everActivated = true;
    restartClock(sampleRate);
}

void SimReceiverStream::deactivate()
{
    m_active = false;
}

void SimReceiverStream::restartClock(double sampleRate)
{
    m_rate = sampleRate;
    m_start = Clock::now();
    m_delivered = 0;
}

std::uint64_t SimReceiverStream::dueSamples(Clock::time_point now) const
{
    const auto elapsed = std::chrono::duration<double>(now - m_start).count();
    const auto due = elapsed <= 0.0 ? std::uint64_t(0) : static_cast<std::uint64_t>(elapsed * m_rate);
    // Samples not yet read; never negative.
    return std::max(due, m_delivered) - m_delivered;
}

SimReceiverStream::Clock::time_point SimReceiverStream::timeOfSample(std::uint64_t sample) const
{
    const std::chrono::duration<double> offset(static_cast<double>(sample) / m_rate);
    return m_start + std::chrono::ceil<Clock::duration>(offset);
}

int SimReceiverStream::read(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            const TunerState& tuner, std::complex<float>* out, std::size_t count,
                            long timeoutUs, long long& timeNs)
{
    ++m_readCalls;
    if (m_readStallMs != 0 && (m_readStallCount == 0 || m_readCalls <= m_readStallCount)) {
        // A hung driver: the read ignores its timeout and deactivation and comes back late,
        // empty-handed. The device lock is released meanwhile, as during any waiting read.
        // Announced, so a test knows the read is stuck rather than guessing with a sleep.
        SoapySDR_logf(SOAPY_SDR_NOTICE, "vesksim: read stalls for %u ms", m_readStallMs);
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(m_readStallMs);
        while (Clock::now() < until)
            wake.wait_until(lock, until);
        return SOAPY_SDR_TIMEOUT;
    }
    if (m_readErrorEvery != 0 && m_readCalls % m_readErrorEvery == 0)
        return SOAPY_SDR_STREAM_ERROR;
    if (m_readTimeoutEvery != 0 && m_readCalls % m_readTimeoutEvery == 0) {
        // As if the device delivered nothing in time: the read waits out its timeout.
        wake.wait_for(lock, std::chrono::microseconds(std::max(0L, timeoutUs)));
        return SOAPY_SDR_TIMEOUT;
    }
    if (!m_active && !m_everActivated) {
        // Nothing to deliver before the first activation: the read waits out its timeout, as a
        // real driver's does. SoapySDR's network server reads as soon as a stream is set up,
        // and an error here would be queued to its client for every read until activation.
        wake.wait_for(lock, std::chrono::microseconds(std::max(0L, timeoutUs)));
        return m_active ? 0 : SOAPY_SDR_TIMEOUT;
    }
    if (!m_active)
        return SOAPY_SDR_STREAM_ERROR;
    // Keep the return value representable.
    count = std::min<std::size_t>(count, 1u << 30);
    if (count == 0)
        return 0;

    if (m_unpaced) {
        deliver(out, count, tuner, timeNs);
        return static_cast<int>(count);
    }

    const Clock::time_point now = Clock::now();
    const std::uint64_t backlog = dueSamples(now);
    if (static_cast<double>(backlog) > kMaxBacklogSeconds * m_rate) {
        // A real device's buffers ran over long ago: what was not read is gone.
        m_position += backlog;
        m_delivered += backlog;
        return SOAPY_SDR_OVERFLOW;
    }

    const Clock::time_point deadline = now + std::chrono::microseconds(std::max(0L, timeoutUs));
    while (true) {
        const Clock::time_point current = Clock::now();
        const std::uint64_t available = dueSamples(current);
        if (available >= count)
            break;
        if (current >= deadline) {
            if (available == 0)
                return SOAPY_SDR_TIMEOUT;
            count = static_cast<std::size_t>(available);
            break;
        }
        // Retunes and rate changes may happen meanwhile; a rate change restarts the clock,
        // and the next pass measures against the new one.
        wake.wait_until(lock, std::min(deadline, timeOfSample(m_delivered + count)));
        if (!m_active)
            return SOAPY_SDR_STREAM_ERROR;
    }
    deliver(out, count, tuner, timeNs);
    return static_cast<int>(count);
}

void SimReceiverStream::deliver(std::complex<float>* out, std::size_t n, const TunerState& tuner, long long& timeNs)
{
    m_signal.render(out, n, m_position, tuner.centreHz, tuner.sampleRate);
    const double since = static_cast<double>(m_delivered) / m_rate;
    timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(m_start.time_since_epoch()).count()
             + static_cast<long long>(std::llround(since * 1e9));
    m_delivered += n;
    m_position += n;
}

} // namespace vesk::halvane::simsdr
