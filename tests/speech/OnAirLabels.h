#pragma once

// When a simulated station's spoken programme has speech on the air, for labelling sweep
// visits: by the clip's timing alone (in its spoken part rather than the gap between
// repetitions), or by the clean programme's own activity (10 ms frames within 30 dB of its
// loud part), which also leaves out a recording's silent ends and the pauses between words.

#include "tools/simsdr/SpeechClip.h"

#include <vector>

namespace vesk::halvane::voicecorpus {

class OnAirLabels
{
public:
    explicit OnAirLabels(const simsdr::SpeechClip &clip);

    // At least minSeconds of active speech between two stream times.
    bool hasActiveSpeech(double streamStart, double streamEnd, double minSeconds = 0.02) const;
    // At least half of the stretch inside the clip's spoken part (isSpeechOnAir).
    bool mostlyInSpokenPart(double streamStart, double streamEnd) const;

private:
    simsdr::SpeechClip m_clip;
    std::vector<bool> m_active; // per 10 ms of the clip's loop
};

} // namespace vesk::halvane::voicecorpus
