#pragma once

// The voice band of a telephone line, about 300–3400 Hz: rumble, hum and hiss outside it
// go, so that a faint voice stands out. Fourth-order Butterworth high- and low-pass, each
// as two biquads, with their state carried across blocks.

#include <array>
#include <cstddef>

namespace vesk::halvane::dsp {

struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0; // transposed direct form II

    float step(float x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return float(y);
    }
};

class VoiceBandPass
{
public:
    static constexpr double kLowHz = 300.0;
    static constexpr double kHighHz = 3400.0;

    // A rate too low for the upper edge keeps only the high-pass. The state is cleared.
    void configure(double sampleRate, double lowHz = kLowHz, double highHz = kHighHz);
    void reset();
    // In place.
    void process(float *samples, std::size_t count);

private:
    std::array<Biquad, 4> m_sections{};
    std::size_t m_used = 0;
};

} // namespace vesk::halvane::dsp
