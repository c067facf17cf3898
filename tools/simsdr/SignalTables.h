#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace vesk::halvane::simsdr {

// Shared look-up tables that keep synthesis to a few multiply-adds per sample: a phasor
// table addressed by the top bits of a 32-bit phase (a full turn is 2^32), and a block of
// complex Gaussian noise that streams read from random offsets.
class SignalTables {
public:
    static constexpr unsigned kPhaseBits = 14;
    static constexpr std::uint32_t kNoiseSize = 1u << 17;

    static const SignalTables& instance();

    std::complex<float> phasor(std::uint32_t phase) const { return m_phasors[phase >> (32 - kPhaseBits)]; }
    float sine(std::uint32_t phase) const { return m_phasors[phase >> (32 - kPhaseBits)].imag(); }

    // Unit total power (variance 1/2 per component).
    const std::complex<float>* noise() const { return m_noise.data(); }

private:
    SignalTables();

    std::vector<std::complex<float>> m_phasors;
    std::vector<std::complex<float>> m_noise;
};

} // namespace vesk::halvane::simsdr
