#pragma once

#include "tools/simsdr/SpeechClip.h"

namespace vesk::halvane::simsdr {

// Programmes that are not speech, made once per process at 48 kHz and levelled to a peak of
// 1 like the phrases (a WFM station pre-emphasises them as it does its phrases). Each loops
// seamlessly: its length holds a whole number of every period in it, or it starts and ends
// in silence.
class ProgrammeClips {
public:
    static constexpr double kRate = 48000.0;

    // A major chord (4:5:6 on 220 Hz: 220, 275 and 330 Hz), each note with eight harmonics
    // falling as 1/k; one second, looped.
    static const SpeechClip& chord();
    static constexpr double kChordHz[3] = {220.0, 275.0, 330.0};

    // A monophonic tune of eight notes of 300 ms (between 262 and 523 Hz), each with six
    // harmonics, a 5.5 Hz vibrato of ±1.5 % and a soft attack and release.
    static const SpeechClip& melody();
    static constexpr double kNoteSeconds = 0.3;
    static constexpr double kVibratoHz = 5.5;

    // Bursts of noise band-limited to 300–3000 Hz, 200–500 ms long with 200–500 ms of silence
    // between them; four seconds, looped.
    static const SpeechClip& noiseBursts();
};

} // namespace vesk::halvane::simsdr
