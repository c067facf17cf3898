#pragma once

#include "tools/simsdr/SpeechClip.h"

#include <cstddef>
#include <string>

namespace vesk::halvane::simsdr {

// A station's programme from an audio file (see WavDecoder for what it reads; a name ending
// in ".raw" is headerless 16 kHz 16-bit audio), levelled and looped like the phrases.
class ProgrammeFile {
public:
    // Larger files are refused: a station loops its programme from memory.
    static constexpr std::size_t kMaxBytes = std::size_t(64) << 20;

    // Throws std::runtime_error with the reason when the file cannot be read or decoded.
    static SpeechClip load(const std::string& path);
};

} // namespace vesk::halvane::simsdr
