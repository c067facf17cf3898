#pragma once

#include <cstddef>

namespace vesk::halvane::simsdr {

// The phrases the stations speak, generated at build time by EmbedSpeech.cmake. wav is
// the espeak-ng recording as a WAV file, or null when espeak-ng was missing at build time.
struct EmbeddedPhrase {
    const char* text;
    const unsigned char* wav;
    std::size_t wavSize;
};

extern const EmbeddedPhrase kEmbeddedPhrases[];
extern const std::size_t kEmbeddedPhraseCount;

} // namespace vesk::halvane::simsdr
