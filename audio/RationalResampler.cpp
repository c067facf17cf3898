#include "audio/RationalResampler.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::dsp {

void RationalResampler::configure(std::uint64_t up, std::uint64_t down, double inputRate, double passHz,
                                  double stopHz, double attenuationDb)
{
    if (up == 0 || down == 0 || up > down)
        up = down = 1;
    if (up != m_up || down != m_down) {
        m_up = up;
        m_down = down;
        m_wait = 1;
        m_remainder = 0;
    }
    if (!isActive()) {
        m_taps = 1;
        m_settlingSeconds = 0.0;
        m_rows.clear();
        m_buffer.clear();
        return;
    }
    // The filter as it would run at the input rate decides the length; its phases are that
    // filter sampled kPhases times as finely.
    const LowPassSpec spec{inputRate, passHz, stopHz, attenuationDb};
    m_taps = lowPassLength(spec);
    LowPassSpec fine = spec;
    fine.sampleRate = inputRate * double(kPhases);
    const std::vector<float> prototype = designLowPassOfLength(fine, m_taps * kPhases + 1, double(kPhases));
    // g(t) at t = j + p / kPhases input samples after the output's time weighs input n − j.
    m_rows.assign((kPhases + 1) * m_taps, 0.0f);
    for (std::size_t p = 0; p <= kPhases; ++p) {
        for (std::size_t j = 0; j < m_taps; ++j)
            m_rows[p * m_taps + (m_taps - 1 - j)] = prototype[j * kPhases + p];
    }
    m_settlingSeconds = double(m_taps) / inputRate;
    m_buffer.assign(m_taps - 1 + kChunk, 0.0f);
}

void RationalResampler::clearHistory()
{
    std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
}

std::size_t RationalResampler::outputCount(std::size_t count) const
{
    if (!isActive())
        return count;
    if (count < m_wait)
        return 0;
    // Outputs k = 0, 1, … fall on the input m_wait − 1 + ⌊(remainder + k·down) / up⌋.
    const auto span = static_cast<unsigned __int128>(count - m_wait + 1) * m_up - m_remainder;
    return std::size_t((span + m_down - 1) / m_down);
}

std::size_t RationalResampler::freshOutputCount(std::size_t count, std::uint64_t up, std::uint64_t down)
{
    if (up == 0 || down == 0 || up >= down)
        return count;
    if (count == 0)
        return 0;
    return std::size_t((static_cast<unsigned __int128>(count) * up + down - 1) / down);
}

float RationalResampler::interpolate(const float *window) const
{
    const double position = double(m_remainder) * double(kPhases) / double(m_up);
    const auto phase = std::min<std::size_t>(std::size_t(position), kPhases - 1);
    const auto fraction = float(position - double(phase));
    const float *a = m_rows.data() + phase * m_taps;
    const float *b = a + m_taps;
    // Four running sums each, in a fixed order: the same result for any block split.
    float sa[4] = {}, sb[4] = {};
    std::size_t j = 0;
    for (; j + 4 <= m_taps; j += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            sa[k] += window[j + k] * a[j + k];
            sb[k] += window[j + k] * b[j + k];
        }
    }
    for (; j < m_taps; ++j) {
        sa[0] += window[j] * a[j];
        sb[0] += window[j] * b[j];
    }
    const float ya = (sa[0] + sa[1]) + (sa[2] + sa[3]);
    const float yb = (sb[0] + sb[1]) + (sb[2] + sb[3]);
    return ya + fraction * (yb - ya);
}

std::size_t RationalResampler::process(const float *in, std::size_t count, float *out)
{
    if (!isActive()) {
        std::copy(in, in + count, out);
        return count;
    }
    const std::size_t history = m_taps - 1;
    std::size_t written = 0;
    while (count > 0) {
        const std::size_t n = std::min(count, kChunk);
        std::copy(in, in + n, m_buffer.begin() + std::ptrdiff_t(history));
        // The window of the input at chunk position j starts at buffer position j.
        std::size_t j = 0;
        while (m_wait <= n - j) {
            j += std::size_t(m_wait) - 1;
            out[written++] = interpolate(m_buffer.data() + j);
            ++j;
            const std::uint64_t next = m_remainder + m_down;
            m_wait = next / m_up;
            m_remainder = next % m_up;
        }
        m_wait -= n - j;
        std::copy(m_buffer.begin() + std::ptrdiff_t(n), m_buffer.begin() + std::ptrdiff_t(n + history),
                  m_buffer.begin());
        in += n;
        count -= n;
    }
    return written;
}

} // namespace vesk::halvane::dsp
