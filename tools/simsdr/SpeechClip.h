#pragma once

#include <cstddef>
#include <vector>

namespace vesk::halvane::simsdr {

// A mono programme that a station loops. Spoken programmes (phrases, files) are levelled to a
// peak of 1 and followed by silence, so that repetitions come out as separate utterances:
// the first spokenSamples are the programme, the rest of the loop is that gap. Music and
// noise programmes loop without a gap (spokenSamples is then the whole loop).
struct SpeechClip {
    std::vector<float> samples;
    double sampleRate = 0.0;
    std::size_t spokenSamples = 0;
};

} // namespace vesk::halvane::simsdr
