/*
 * Supplies the filter behind VoiceDecimator::process. taps builds the windowed-sinc coefficients
 * once, on first use. filtered takes their dot product with the newest kTaps samples, which
 * process keeps in one run of the doubled history. reset zeroes that history and the phase.
 */
#include "speech/VoiceDecimator.h"

#include <cmath>

namespace vesk::halvane {

namespace {

// Windowed sinc, cut-off 7 kHz at 48 kHz, Blackman window, unity gain at DC.
const std::array<float, VoiceDecimator::kTaps> &taps()
{
    static const auto coefficients = [] {
        std::array<float, VoiceDecimator::kTaps> h{};
        constexpr double cutoff = 7000.0 / 48000.0;
        constexpr double middle = (VoiceDecimator::kTaps - 1) / 2.0;
        double sum = 0.0;
        for (std::size_t i = 0; i < h.size(); ++i) {
            const double x = double(i) - middle;
            // At the centre x is zero, and the sinc's limit, twice the cut-off, avoids 0/0.
            const double sinc = x == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * x) / (M_PI * x);
            const double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * double(i) / (h.size() - 1))
                             + 0.08 * std::cos(4.0 * M_PI * double(i) / (h.size() - 1));
            h[i] = float(sinc * w);
            sum += h[i];
        }
        // After dividing by their sum the taps add to one, so a constant input passes unchanged.
        for (float &c : h)
            c = float(c / sum);
        return h;
    }();
    return coefficients;
}

} // namespace

void VoiceDecimator::reset()
{
    m_history.fill(0.0f);
    m_at = 0;
    m_phase = 0;
}

float VoiceDecimator::filtered() const
{
    // m_at is the oldest sample; the taps are symmetric, so their order does not matter.
    const float *x = m_history.data() + m_at;
    const auto &h = taps();
    // Four independent sums: 63 taps give fifteen rounds of four, and the tail loop takes the
    // three left over.
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    std::size_t i = 0;
    for (; i + 4 <= kTaps; i += 4) {
        a0 += h[i] * x[i];
        a1 += h[i + 1] * x[i + 1];
        a2 += h[i + 2] * x[i + 2];
        a3 += h[i + 3] * x[i + 3];
    }
    for (; i < kTaps; ++i)
        a0 += h[i] * x[i];
    return (a0 + a1) + (a2 + a3);
}

} // namespace vesk::halvane
