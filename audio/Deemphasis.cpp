#include "audio/Deemphasis.h"

#include <cmath>

namespace vesk::halvane::dsp {

void Deemphasis::configure(double timeConstantSeconds, double sampleRate)
{
    m_enabled = timeConstantSeconds > 0.0 && std::isfinite(timeConstantSeconds) && sampleRate > 0.0
                && std::isfinite(sampleRate);
    if (!m_enabled)
        return;
    // The analogue pole mapped exactly (impulse invariance), and a zero placed so that the
    // response at half the sample rate also equals the analogue one: close to the analogue curve
    // across the band, where the bilinear transform would droop towards the top.
    const double pole = std::exp(-1.0 / (timeConstantSeconds * sampleRate));
    const double wNyquist = M_PI * sampleRate * timeConstantSeconds;
    const double analogueAtNyquist = 1.0 / std::sqrt(1.0 + wNyquist * wNyquist);
    const double ratio = analogueAtNyquist * (1.0 + pole) / (1.0 - pole); // (1 − z) / (1 + z)
    const double zero = (1.0 - ratio) / (1.0 + ratio);
    const double gain = (1.0 - pole) / (1.0 + zero); // unity at 0 Hz
    m_b0 = static_cast<float>(gain);
    m_b1 = static_cast<float>(gain * zero);
    m_a1 = static_cast<float>(pole);
}

void Deemphasis::process(float *samples, std::size_t count)
{
    if (!m_enabled)
        return;
    float x1 = m_previousInput;
    float y1 = m_previousOutput;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float y = m_b0 * x + m_b1 * x1 + m_a1 * y1;
        samples[i] = y;
        x1 = x;
        y1 = y;
    }
    m_previousInput = x1;
    m_previousOutput = y1;
    // A corrupt block must not leave the filter ringing with NaN for ever.
    if (!std::isfinite(m_previousInput) || !std::isfinite(m_previousOutput))
        reset();
}

} // namespace vesk::halvane::dsp
