#include "tools/simsdr/PreEmphasis.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::simsdr {

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

double PreEmphasis::gainAt(double hz)
{
    const double w = 2.0 * kPi * hz * kTimeConstantSeconds;
    return std::sqrt(1.0 + w * w);
}

SpeechClip PreEmphasis::emphasise(const SpeechClip& clip)
{
    SpeechClip out = clip;
    if (clip.samples.empty() || !(clip.sampleRate > 0.0))
        return out;
    // The inverse of a first-order de-emphasis whose pole is the analogue one mapped exactly and
    // whose zero makes the response at half the rate the analogue one too: within a decibel of
    // 1 + sτ up to the clip's top.
    const double fs = clip.sampleRate;
    const double pole = std::exp(-1.0 / (kTimeConstantSeconds * fs));
    const double atNyquist = 1.0 / gainAt(fs / 2.0);
    const double ratio = atNyquist * (1.0 + pole) / (1.0 - pole);
    const double zero = (1.0 - ratio) / (1.0 + ratio);
    const double gain = (1.0 + zero) / (1.0 - pole);
    // y·(1 + zero·z⁻¹) = gain·x·(1 − pole·z⁻¹), run twice round the loop so that its seam is
    // emphasised as the station plays it.
    double x1 = 0.0;
    double y1 = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < clip.samples.size(); ++i) {
            const double x = clip.samples[i];
            const double y = gain * (x - pole * x1) - zero * y1;
            out.samples[i] = static_cast<float>(y);
            x1 = x;
            y1 = y;
        }
    }
    float peak = 0.0f;
    for (float s : out.samples)
        peak = std::max(peak, std::fabs(s));
    if (peak > 0.0f)
        for (float& s : out.samples)
            s /= peak;
    return out;
}

} // namespace vesk::halvane::simsdr
