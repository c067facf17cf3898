#pragma once

#include <complex>
#include <cstddef>

namespace vesk::halvane {

// Power of a block of IQ samples in dB relative to full scale (amplitude 1.0 = 0 dB):
// 20·log10 of the RMS magnitude; an empty or silent block gives -120.0. Samples with an
// Inf or NaN part are left out (a block of nothing else gives -120.0): the result is finite.
double blockPowerDb(const std::complex<float> *samples, std::size_t count);

} // namespace vesk::halvane
