/*
 * Designs Kaiser-windowed sinc low-pass filters. The tap count comes from Kaiser's estimate for
 * the transition width and attenuation. The taps are a sinc cut off at the transition's midpoint,
 * windowed and scaled to the requested 0 Hz gain.
 */
#include "audio/FirDesign.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::dsp {

namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double quarterSquare = x * x / 4.0;
    // Each term is the previous one times (x/2)²/k²; the loop stops once a term is under 1e-17 of
    // the sum, below double precision.
    for (int k = 1; k < 200; ++k) {
        term *= quarterSquare / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

double kaiserBeta(double attenuationDb)
{
    // Kaiser's empirical beta: 80 dB gives 0.1102 · 71.3 ≈ 7.86; under 21 dB beta is 0, a plain
    // rectangular window.
    if (attenuationDb > 50.0)
        return 0.1102 * (attenuationDb - 8.7);
    if (attenuationDb >= 21.0)
        return 0.5842 * std::pow(attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
    return 0.0;
}

} // namespace

std::size_t lowPassLength(const LowPassSpec &spec)
{
    const double transition = (spec.stopHz - spec.passHz) / spec.sampleRate;
    if (!(transition > 0.0) || !std::isfinite(transition))
        return kMaxFilterTaps;
    const double attenuation = std::max(spec.attenuationDb, 21.0);
    // At 48 kHz, passing 3 kHz and stopping 4 kHz at 80 dB: Δω ≈ 0.1309 and the estimate ≈ 241.9,
    // rounded up to 242 and made odd, 243.
    const double estimate = (attenuation - 7.95) / (2.285 * 2.0 * M_PI * transition) + 1.0;
    if (!(estimate < double(kMaxFilterTaps)))
        return kMaxFilterTaps;
    auto taps = static_cast<std::size_t>(std::ceil(estimate));
    taps = std::max<std::size_t>(taps, 3);
    return taps | 1; // odd: a whole-sample delay
}

std::vector<float> designLowPass(const LowPassSpec &spec, double gain)
{
    return designLowPassOfLength(spec, lowPassLength(spec), gain);
}

std::vector<float> designLowPassOfLength(const LowPassSpec &spec, std::size_t taps, double gain)
{
    taps = std::max<std::size_t>(taps, 1);
    std::vector<double> h(taps);
    // The cut-off sits midway through the transition band.
    double cutoff = 0.5 * (spec.passHz + spec.stopHz) / spec.sampleRate;
    // A non-finite or non-positive cut-off falls back to a quarter of the rate; any cut-off is
    // capped at Nyquist, 0.5.
    if (!std::isfinite(cutoff) || cutoff <= 0.0)
        cutoff = 0.25;
    cutoff = std::min(cutoff, 0.5);
    const double beta = kaiserBeta(spec.attenuationDb);
    const double i0Beta = besselI0(beta);
    const double middle = double(taps - 1) / 2.0;
    double sum = 0.0;
    for (std::size_t n = 0; n < taps; ++n) {
        const double t = double(n) - middle;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * t) / (M_PI * t);
        const double ratio = middle > 0.0 ? t / middle : 0.0;
        const double window = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))) / i0Beta;
        h[n] = sinc * window;
        sum += h[n];
    }
    std::vector<float> out(taps);
    for (std::size_t n = 0; n < taps; ++n)
        out[n] = static_cast<float>(h[n] * gain / sum);
    return out;
}

} // namespace vesk::halvane::dsp
