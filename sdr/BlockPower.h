#pragma once

#include <complex>
#include <cstddef>

namespace vesk::halvane {

// Power of a block of IQ samples in dB relative to full scale (amplitude 1.0 = 0 dB):
// 20·log10 of the RMS magnitude; an empty or silent block gives -120.0. Samples with an
// Inf or NaN part are left out (a block of nothing else gives -120.0): the result is finite.
double blockPowerDb(const std::complex<float> *samples, std::size_t count);

// The same measure as a mean square (I² + Q² averaged over the finite samples; 0 for an
// empty block), for callers that average several blocks before converting to dB.
double blockMeanSquare(const std::complex<float> *samples, std::size_t count);

// A mean square in dB with the same floor: below an RMS of 1e-12 (and for anything not
// positive) -120.0.
double meanSquareToDb(double meanSquare);

} // namespace vesk::halvane
