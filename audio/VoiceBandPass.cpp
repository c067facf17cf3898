/*
 * Runs a band-pass as a chain of biquads: configure() fills m_sections with up to four, the two
 * high-pass sections at lowHz before the two low-pass ones at highHz, counting them in m_used, and
 * rebuilds them with cleared state. process() runs every sample through the used sections in
 * order, carrying their state between calls; with none used, samples pass unchanged.
 */
#include "audio/VoiceBandPass.h"

#include <cmath>

namespace vesk::halvane::dsp {

namespace {

// The two sections' Q of a fourth-order Butterworth filter.
constexpr double kButterworthQ[2] = {0.54119610014619701, 1.3065629648763764};

Biquad section(bool highPass, double cornerHz, double sampleRate, double q)
{
    // The audio EQ cookbook's high- and low-pass, normalised by a0.
    const double w = 2.0 * M_PI * cornerHz / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    Biquad s;
    if (highPass) {
        s.b0 = (1.0 + c) / 2.0 / a0;
        s.b1 = -(1.0 + c) / a0;
    } else {
        s.b0 = (1.0 - c) / 2.0 / a0;
        s.b1 = (1.0 - c) / a0;
    }
    s.b2 = s.b0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

} // namespace

void VoiceBandPass::configure(double sampleRate, double lowHz, double highHz)
{
    m_used = 0;
    // Negated so a NaN rate fails too.
    if (!(sampleRate > 0.0))
        return;
    // An edge is used only when positive and below 0.45 × rate: at 8000 Hz the 3400 Hz edge
    // (0.425) stays, at 7000 Hz (0.486) it is dropped.
    if (lowHz > 0.0 && lowHz < 0.45 * sampleRate) {
        for (double q : kButterworthQ)
            m_sections[m_used++] = section(true, lowHz, sampleRate, q);
    }
    if (highHz > 0.0 && highHz < 0.45 * sampleRate) {
        for (double q : kButterworthQ)
            m_sections[m_used++] = section(false, highHz, sampleRate, q);
    }
}

void VoiceBandPass::reset()
{
    for (Biquad &s : m_sections)
        s.z1 = s.z2 = 0.0;
}

void VoiceBandPass::process(float *samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        float x = samples[i];
        for (std::size_t k = 0; k < m_used; ++k)
            x = m_sections[k].step(x);
        samples[i] = x;
    }
}

} // namespace vesk::halvane::dsp
