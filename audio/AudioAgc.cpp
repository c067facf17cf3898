#include "audio/AudioAgc.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::dsp {

void AudioAgc::configure(double sampleRate, double maxGainDb)
{
    const double rate = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 1.0;
    m_lookAhead = std::max<std::size_t>(1, std::size_t(std::lround(std::min(rate * kLookAheadSeconds, 4096.0))));
    m_holdSamples = std::size_t(std::min(rate * kHoldSeconds, 1e9));
    m_release = static_cast<float>(std::exp(-1.0 / (kReleaseSeconds * rate)));
    m_floor = static_cast<float>(kTargetPeak / std::pow(10.0, maxGainDb / 20.0));

    const float maxGain = kTargetPeak / m_floor;
    m_envelope = 0.0f;
    m_hold = 0;
    m_index = 0;
    m_delay.assign(m_lookAhead, 0.0f);
    m_minimum.assign(m_lookAhead, maxGain);
    m_minimumSum = double(maxGain) * double(m_lookAhead);
    m_queueValue.assign(m_lookAhead, 0.0f);
    m_queueAge.assign(m_lookAhead, 0);
    m_queueFront = 0;
    m_queueSize = 0;
    m_sampleCount = 0;
}

float AudioAgc::step(float x)
{
    // The envelope: up at once, held, then released towards the present level.
    const float magnitude = std::fabs(x);
    if (magnitude >= m_envelope) {
        m_envelope = magnitude;
        m_hold = m_holdSamples;
    } else if (magnitude >= kRenewShare * m_envelope) {
        m_hold = m_holdSamples;
    } else if (m_hold > 0) {
        --m_hold;
    } else {
        m_envelope = std::max(magnitude, m_envelope * m_release);
    }
    const float wanted = kTargetPeak / std::max(m_envelope, m_floor);

    // The least wanted gain of the last lookAhead samples: the oldest leaves the window,
    // then those the new one undercuts can never be the least again.
    const std::size_t n = m_lookAhead;
    if (m_queueSize > 0 && m_sampleCount - m_queueAge[m_queueFront] >= n) {
        m_queueFront = (m_queueFront + 1) % n;
        --m_queueSize;
    }
    while (m_queueSize > 0 && m_queueValue[(m_queueFront + m_queueSize - 1) % n] >= wanted)
        --m_queueSize;
    m_queueValue[(m_queueFront + m_queueSize) % n] = wanted;
    m_queueAge[(m_queueFront + m_queueSize) % n] = m_sampleCount;
    ++m_queueSize;
    const float least = m_queueValue[m_queueFront];
    ++m_sampleCount;

    // ... averaged over lookAhead samples. Each of those minima is no more than the gain the
    // oldest sample in the delay line allows, so neither is their mean.
    m_minimumSum += double(least) - double(m_minimum[m_index]);
    m_minimum[m_index] = least;
    const float delayed = m_delay[(m_index + 1) % n];
    m_delay[m_index] = x;
    m_index = (m_index + 1) % n;
    if (m_index == 0) {
        // Summed afresh once per lap, so rounding cannot pile up over hours.
        m_minimumSum = 0.0;
        for (float g : m_minimum)
            m_minimumSum += g;
    }
    const float gain = static_cast<float>(m_minimumSum / double(n));
    // Exact arithmetic keeps the product within the target; float rounding may leave an ulp over.
    const float y = (n == 1 ? x : delayed) * gain;
    return std::clamp(y, -kTargetPeak, kTargetPeak);
}

void AudioAgc::fadeOutHeld()
{
    if (!m_enabled || m_lookAhead < 2)
        return;
    // The held samples leave oldest first, from m_index + 1 on; the newest goes quietest.
    const std::size_t n = m_lookAhead;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = (double(k) + 0.5) / double(n);
        m_delay[(m_index + 1 + k) % n] *= static_cast<float>(0.5 + 0.5 * std::cos(M_PI * t));
    }
}

void AudioAgc::startChannel()
{
    m_envelope = 0.0f;
    m_hold = 0;
}

void AudioAgc::process(float *samples, std::size_t count)
{
    if (!m_enabled)
        return;
    if (m_delay.empty())
        configure(1.0);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = step(samples[i]);
}

} // namespace vesk::halvane::dsp
