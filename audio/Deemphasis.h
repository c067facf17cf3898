#pragma once

// The receiver's half of FM broadcasting's pre-emphasis: a first-order low-pass with the
// transmitter's time constant (75 µs in the Americas, 50 µs in Europe), so that the treble the
// station boosted comes back to its level and the hiss the channel added above it goes down.

#include <cstddef>

namespace vesk::halvane::dsp {

class Deemphasis
{
public:
    // A time constant of 0 (or less) turns the filter off. The state is kept.
    void configure(double timeConstantSeconds, double sampleRate);
    bool isEnabled() const { return m_enabled; }
    void reset() { m_previousInput = m_previousOutput = 0.0f; }

    // In place; carries its state to the next block.
    void process(float *samples, std::size_t count);

private:
    bool m_enabled = false;
    float m_b0 = 1.0f;
    float m_b1 = 0.0f;
    float m_a1 = 0.0f;
    float m_previousInput = 0.0f;
    float m_previousOutput = 0.0f;
};

} // namespace vesk::halvane::dsp
