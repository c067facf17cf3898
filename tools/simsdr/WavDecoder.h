#pragma once

#include "tools/simsdr/SpeechClip.h"

#include <cstddef>
#include <string>

namespace vesk::halvane::simsdr {

// Reads the audio a station may broadcast from a file: a RIFF/WAVE file of 16-bit PCM or
// 32-bit float samples (plain or WAVE_FORMAT_EXTENSIBLE), any rate from 1 kHz to 384 kHz,
// the first channel of several; or headerless 16 kHz 16-bit little-endian mono (".raw").
// Files come from users and tests, so nothing in them is trusted: a chunk size beyond the
// end of the data is cut to what is there (espeak-ng writing to a pipe leaves sizes unset),
// and anything else malformed gives an empty clip and a reason.
class WavDecoder {
public:
    static constexpr double kRawRate = 16000.0;
    static constexpr double kMinRate = 1000.0;
    static constexpr double kMaxRate = 384000.0;

    // The clip as found (not levelled, no gap); empty with *error set when unreadable.
    static SpeechClip decodeWav(const unsigned char* data, std::size_t size, std::string* error);
    static SpeechClip decodeRaw(const unsigned char* data, std::size_t size, std::string* error);
};

} // namespace vesk::halvane::simsdr
