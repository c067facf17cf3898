#include "sdr/BlockPower.h"

#include <cmath>

namespace vesk::halvane {

namespace {
constexpr double kFloorDb = -120.0;
constexpr double kSilentMeanSquare = 1e-24; // an RMS of 1e-12
} // namespace

double blockMeanSquare(const std::complex<float> *samples, std::size_t count)
{
    // Each term in single precision, the sum in double so long blocks do not lose the
    // small terms. A driver can hand out Inf or NaN samples: they are left out, so the
    // result stays finite for the waterfall.
    double sum = 0.0;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float re = samples[i].real();
        const float im = samples[i].imag();
        if (!std::isfinite(re) || !std::isfinite(im))
            continue;
        const float term = re * re + im * im;
        // A finite sample beyond about 1.8e19 overflows in single precision; in double it fits.
        sum += std::isfinite(term) ? static_cast<double>(term)
                                   : static_cast<double>(re) * re + static_cast<double>(im) * im;
        ++used;
    }
    return used == 0 ? 0.0 : sum / static_cast<double>(used);
}

double meanSquareToDb(double meanSquare)
{
    if (!(meanSquare >= kSilentMeanSquare)) // also NaN
        return kFloorDb;
    return 10.0 * std::log10(meanSquare);
}

double blockPowerDb(const std::complex<float> *samples, std::size_t count)
{
    return meanSquareToDb(blockMeanSquare(samples, count));
}

} // namespace vesk::halvane
