#pragma once

#include "tools/simsdr/SpeechClip.h"

namespace vesk::halvane::simsdr {

// Silence between repetitions of a spoken programme.
constexpr double kSpeechGapSeconds = 0.7;

// What every spoken programme goes through before a station loops it: the mean removed,
// the peak levelled to 1, and the gap appended (spokenSamples marks where it starts).
void levelForLooping(SpeechClip& clip);

// The mean removed and the peak levelled to 1; no gap (music and noise programmes).
void levelToPeak(SpeechClip& clip);

} // namespace vesk::halvane::simsdr
