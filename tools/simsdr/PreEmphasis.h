#pragma once

#include "tools/simsdr/SpeechClip.h"

namespace vesk::halvane::simsdr {

// What an FM broadcaster does to its programme before the modulator: treble above about
// 2.1 kHz is boosted by a 75 µs network, and the level is set so that the emphasised programme
// just reaches full deviation. A receiver's 75 µs de-emphasis brings the programme back flat.
// Applied once to a station's clip, at the clip's own rate; a lone tone needs nothing, since
// levelled to full deviation it comes out as it went in.
class PreEmphasis {
public:
    static constexpr double kTimeConstantSeconds = 75e-6;

    // The analogue network's gain at a frequency: √(1 + (2πfτ)²).
    static double gainAt(double hz);
    // The clip as the station transmits it: emphasised, peak-normalised to 1.
    static SpeechClip emphasise(const SpeechClip& clip);
};

} // namespace vesk::halvane::simsdr
