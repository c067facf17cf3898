#pragma once

#include "tools/simsdr/SpeechClip.h"

#include <cstddef>
#include <cstdint>

namespace vesk::halvane::simsdr {

// What a station transmits: a tone or a looped phrase, as a function of stream time, so
// the programme runs on while the receiver is tuned elsewhere.
class ModulationSource {
public:
    static ModulationSource tone(double hz);
    static ModulationSource speech(const SpeechClip& clip);

    // Writes the programme in [-1, 1] for stream samples first .. first + n - 1 at the
    // receiver's sample rate.
    void render(float* out, std::size_t n, std::uint64_t first, double sampleRate) const;

    // The clip a speech programme loops (null for a tone), and the tone's frequency.
    const SpeechClip* clip() const { return m_clip; }
    double toneHz() const { return m_toneHz; }

private:
    double m_toneHz = 0.0;
    const SpeechClip* m_clip = nullptr;
};

} // namespace vesk::halvane::simsdr
