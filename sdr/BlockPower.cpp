#include "sdr/BlockPower.h"

#include <cmath>

namespace vesk::halvane {

namespace {
constexpr double kFloorDb = -120.0;
constexpr double kSilentRms = 1e-12;
} // namespace

double blockPowerDb(const std::complex<float> *samples, std::size_t count)
{
    if (count == 0)
        return kFloorDb;
    // Each term in single precision, the sum in double so long blocks do not lose the
    // small terms.
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const float re = samples[i].real();
        const float im = samples[i].imag();
        sum += static_cast<double>(re * re + im * im);
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    if (rms < kSilentRms)
        return kFloorDb;
    return 20.0 * std::log10(rms);
}

} // namespace vesk::halvane
