/*
 * Models settling after a retune: start fixes a window of stream samples, and apply scales each
 * sample inside it by a level and a phase error that both decay exponentially.
 */
#include "tools/simsdr/TunerSettling.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::simsdr {

void TunerSettling::start(std::uint64_t first, double sampleRate, float phaseJump)
{
    m_start = first;
    m_samplesPerTimeConstant = std::max(1.0, kTimeConstantSeconds * sampleRate);
    m_length = static_cast<std::uint64_t>(std::ceil(kLengthSeconds * sampleRate));
    m_phaseJump = phaseJump;
}

void TunerSettling::apply(std::complex<float>* out, std::size_t n, std::uint64_t first) const
{
    const std::uint64_t end = m_start + m_length;
    // Only the overlap of the block with the window is touched, and s − first indexes into the
    // block.
    for (std::uint64_t s = std::max(first, m_start); s < std::min<std::uint64_t>(first + n, end); ++s) {
        // At 2.4 MHz the time constant is 240 samples and the window is 1440, ending where decay
        // is e^-6, about 0.0025.
        const double decay = std::exp(-double(s - m_start) / m_samplesPerTimeConstant);
        const auto level = static_cast<float>(1.0 - kLevelDip * decay);
        out[s - first] *= std::polar(level, static_cast<float>(m_phaseJump * decay));
    }
}

} // namespace vesk::halvane::simsdr
