#include "tools/simsdr/PreEmphasis.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::halvane::simsdr {

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kUpperTimeConstant = 1.0 / (2.0 * kPi * PreEmphasis::kUpperCornerHz);

} // namespace

double PreEmphasis::gainAt(double hz)
{
    const double w = 2.0 * kPi * hz;
    const double zero = w * kTimeConstantSeconds;
    const double pole = w * kUpperTimeConstant;
    return std::sqrt((1.0 + zero * zero) / (1.0 + pole * pole));
}

void PreEmphasis::configure(double sampleRate)
{
    // (1 + sτ₁) / (1 + sτ₂) by the bilinear transform; at a receiver's rate the warping of the
    // audio band is negligible.
    m_rate = sampleRate;
    const double k = 2.0 * sampleRate;
    const double a0 = 1.0 + k * kUpperTimeConstant;
    m_b0 = (1.0 + k * kTimeConstantSeconds) / a0;
    m_b1 = (1.0 - k * kTimeConstantSeconds) / a0;
    m_a1 = (1.0 - k * kUpperTimeConstant) / a0;
    reset();
}

void PreEmphasis::process(float* samples, std::size_t n)
{
    double x1 = m_x1;
    double y1 = m_y1;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = samples[i];
        const double y = m_b0 * x + m_b1 * x1 - m_a1 * y1;
        samples[i] = static_cast<float>(y);
        x1 = x;
        y1 = y;
    }
    m_x1 = x1;
    m_y1 = y1;
}

double PreEmphasis::peakOf(const SpeechClip& clip)
{
    if (clip.samples.empty() || !(clip.sampleRate > 0.0))
        return 1.0;
    PreEmphasis network;
    network.configure(clip.sampleRate);
    std::vector<float> copy = clip.samples;
    // Twice round, so the loop's seam is heard as the station plays it.
    network.process(copy.data(), copy.size());
    copy = clip.samples;
    network.process(copy.data(), copy.size());
    double peak = 0.0;
    for (float s : copy)
        peak = std::max(peak, double(std::fabs(s)));
    return peak > 0.0 ? peak : 1.0;
}

} // namespace vesk::halvane::simsdr
