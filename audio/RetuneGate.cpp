/*
 * Keeps two counters per retune: mute zeroes input samples until m_position reaches m_mute, adding
 * the last m_level of them to m_levelSum, and fadeIn counts output samples, leaving them as they
 * are until m_mute + m_delay and then scaling m_fade of them by a raised-cosine ramp. configure
 * starts both counters at their end, so nothing is silenced or faded until retune zeroes them.
 */
#include "audio/RetuneGate.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::dsp {

void RetuneGate::configure(std::size_t muteSamples, std::size_t levelSamples, std::size_t fadeSamples,
                           std::size_t fadeDelay)
{
    m_mute = muteSamples;
    // Clamped so that m_mute − m_level in mute cannot wrap below zero.
    m_level = std::min(levelSamples, muteSamples);
    m_fade = fadeSamples;
    m_delay = fadeDelay;
    m_position = m_mute;
    m_output = m_mute + m_delay + m_fade;
}

void RetuneGate::retune()
{
    m_position = 0;
    m_output = 0;
    m_levelSum = 0.0;
}

std::size_t RetuneGate::mute(float *samples, std::size_t count)
{
    const std::size_t n = std::min(count, m_mute - std::min(m_position, m_mute));
    for (std::size_t i = 0; i < n; ++i) {
        if (m_position + i >= m_mute - m_level)
            m_levelSum += samples[i];
        samples[i] = 0.0f;
    }
    m_position += n;
    return n;
}

float RetuneGate::settledLevel() const
{
    return m_level == 0 ? 0.0f : static_cast<float>(m_levelSum / double(m_level));
}

void RetuneGate::fadeIn(float *samples, std::size_t count)
{
    const std::size_t start = m_mute + m_delay;
    const std::size_t end = start + m_fade;
    if (m_output >= end)
        return;
    // Output samples still before the fade's start pass untouched; e.g. start 100, m_output 90,
    // count 30 skips 10.
    const std::size_t skip = std::min(count, start - std::min(m_output, start));
    m_output += skip;
    for (std::size_t i = skip; i < count && m_output < end; ++i, ++m_output) {
        // A raised-cosine ramp: no corner at either end.
        const double t = (double(m_output - start) + 0.5) / double(m_fade);
        samples[i] *= static_cast<float>(0.5 - 0.5 * std::cos(M_PI * t));
    }
}

} // namespace vesk::halvane::dsp
