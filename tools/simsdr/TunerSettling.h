#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

namespace vesk::halvane::simsdr {

// What a tuner does right after a retune: its synthesiser relocks, so the received signal
// starts with a phase error that the loop pulls back to zero (a frequency error of a few kHz
// that dies away), and the level dips while the front end settles. Over in under a
// millisecond, but a receiver that plays it hears a click on every step.
class TunerSettling {
public:
    static constexpr double kTimeConstantSeconds = 100e-6;
    static constexpr double kLengthSeconds = 6 * kTimeConstantSeconds;
    static constexpr float kLevelDip = 0.6f; // the level starts this much below normal

    // A retune at stream sample `first`, with this phase jump (radians).
    void start(std::uint64_t first, double sampleRate, float phaseJump);
    // Applies the settling to stream samples first … first + n − 1, if they fall in it.
    void apply(std::complex<float>* out, std::size_t n, std::uint64_t first) const;

private:
    std::uint64_t m_start = 0;
    std::uint64_t m_length = 0;
    double m_samplesPerTimeConstant = 1.0;
    float m_phaseJump = 0.0f;
};

} // namespace vesk::halvane::simsdr
