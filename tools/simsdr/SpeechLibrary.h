#pragma once

#include "tools/simsdr/SpeechClip.h"

#include <cstddef>
#include <string>

namespace vesk::halvane::simsdr {

// The built-in phrases: espeak-ng recordings embedded at build time, with a synthetic
// voice-like stand-in when a recording is absent (or when a device asks for it).
class SpeechLibrary {
public:
    static std::size_t phraseCount();
    static std::string phraseText(std::size_t phrase);
    static bool hasRecordedSpeech();

    // Prepared once per process; safe to call from any thread.
    static const SpeechClip& clip(std::size_t phrase, bool syntheticVoice);
};

} // namespace vesk::halvane::simsdr
