#pragma once

#include <vector>

namespace vesk::halvane::simsdr {

// A mono programme that a station loops: peak-normalised to 1, silence at the end so that
// repetitions come out as separate utterances.
struct SpeechClip {
    std::vector<float> samples;
    double sampleRate = 0.0;
};

} // namespace vesk::halvane::simsdr
