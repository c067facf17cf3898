#pragma once

#include "tools/simsdr/SpeechClip.h"

#include <cstddef>

namespace vesk::halvane::simsdr {

// What an FM broadcaster does to its programme before the modulator: treble above about
// 2.1 kHz is boosted (a 75 µs network, flattening out again towards 25 kHz), and the level is
// set so that the emphasised programme just reaches full deviation. A receiver's 75 µs
// de-emphasis brings the programme back flat.
class PreEmphasis {
public:
    static constexpr double kTimeConstantSeconds = 75e-6;
    static constexpr double kUpperCornerHz = 25e3;

    // The network's gain at a frequency (1 at 0 Hz).
    static double gainAt(double hz);
    // The peak a clip reaches after the network, at the clip's own rate.
    static double peakOf(const SpeechClip& clip);

    // Designs the network for a sample rate and clears its memory.
    void configure(double sampleRate);
    double sampleRate() const { return m_rate; }
    void reset() { m_x1 = m_y1 = 0.0; }
    // In place, carrying its memory to the next call.
    void process(float* samples, std::size_t n);

private:
    double m_rate = 0.0;
    double m_b0 = 1.0;
    double m_b1 = 0.0;
    double m_a1 = 0.0;
    double m_x1 = 0.0;
    double m_y1 = 0.0;
};

} // namespace vesk::halvane::simsdr
