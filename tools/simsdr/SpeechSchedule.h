#pragma once

#include "tools/simsdr/SpeechClip.h"

#include <cmath>

namespace vesk::halvane::simsdr {

// Whether a station looping this spoken programme is speaking at stream time t, or in the
// silence between repetitions. Stream time is the stream's sample position over the sample
// rate: it starts at 0 with the stream's first sample and, unpaced or paced, counts every
// sample the stream produced at that rate (retunes do not stop it). The same for every mode
// (a WFM station's emphasised programme keeps the timing). Tests and benches use it to know
// when speech is on the air.
inline bool isSpeechOnAir(const SpeechClip& clip, double streamSeconds)
{
    if (clip.samples.empty() || !(clip.sampleRate > 0.0) || !(streamSeconds >= 0.0))
        return false;
    const double position = std::fmod(streamSeconds * clip.sampleRate, static_cast<double>(clip.samples.size()));
    return position < static_cast<double>(clip.spokenSamples);
}

} // namespace vesk::halvane::simsdr
