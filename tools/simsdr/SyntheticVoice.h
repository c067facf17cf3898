#pragma once

#include <string>
#include <vector>

namespace vesk::halvane::simsdr {

// A voice-like signal for builds without espeak-ng: a glottal buzz through vowel formants,
// one voiced burst per syllable of the text, with consonant hiss and word gaps. It has the
// rhythm, pitch and spectrum of speech, enough to exercise voice detection.
class SyntheticVoice {
public:
    static std::vector<float> render(const std::string& text, double sampleRate);
};

} // namespace vesk::halvane::simsdr
