#include "audio/RetuneGate.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::dsp {

void RetuneGate::configure(std::size_t muteSamples, std::size_t levelSamples, std::size_t fadeSamples)
{
    m_mute = muteSamples;
    m_level = std::min(levelSamples, muteSamples);
    m_fade = fadeSamples;
    m_position = m_mute + m_fade;
}

void RetuneGate::retune()
{
    m_position = 0;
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
    const std::size_t end = m_mute + m_fade;
    std::size_t i = 0;
    for (; i < count && m_position < end; ++i, ++m_position) {
        // A raised-cosine ramp: no corner at either end.
        const double t = (double(m_position - m_mute) + 0.5) / double(m_fade);
        samples[i] *= static_cast<float>(0.5 - 0.5 * std::cos(M_PI * t));
    }
}

} // namespace vesk::halvane::dsp
