#pragma once

#include "tools/simsdr/SpeechClip.h"

#include <cstddef>
#include <cstdint>

namespace vesk::halvane::simsdr {

// What a station transmits, as a function of stream time, so the programme runs on while
// the receiver is tuned elsewhere: a tone, two tones, a warbling tone, nothing (a bare
// carrier), or a looped clip (a phrase, music, noise bursts, a file). Tones are generated
// at full level; clips come levelled.
class ModulationSource {
public:
    static constexpr double kWarbleCentreHz = 1000.0;
    static constexpr double kWarbleSwingHz = 300.0;
    static constexpr double kWarbleRateHz = 8.0;

    static ModulationSource tone(double hz);
    static ModulationSource twoTones(double firstHz, double secondHz);
    // A tone swept sinusoidally ±300 Hz around 1 kHz, eight times a second.
    static ModulationSource warble();
    static ModulationSource silence();
    static ModulationSource speech(const SpeechClip& clip);

    // Writes the programme in [-1, 1] for stream samples first .. first + n - 1 at the
    // receiver's sample rate.
    void render(float* out, std::size_t n, std::uint64_t first, double sampleRate) const;

    // The clip a looped programme plays (null for the generated ones), and the tone's frequency.
    const SpeechClip* clip() const { return m_clip; }
    double toneHz() const { return m_toneHz; }

private:
    enum class Kind { Tone, TwoTones, Warble, Silence, Clip };

    Kind m_kind = Kind::Silence;
    double m_toneHz = 0.0;
    double m_secondToneHz = 0.0;
    const SpeechClip* m_clip = nullptr;
};

} // namespace vesk::halvane::simsdr
