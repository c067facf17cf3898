#pragma once

#include <QMetaType>
#include <QVector>

#include <cstdint>

namespace vesk::halvane {

// The sample rate of every snippet a voice detector hands on: the only rate Whisper
// understands, and the rate the session recorder writes snippet WAV files at.
inline constexpr std::uint32_t kSnippetSampleRate = 16000;

enum class VoiceSource : int {
    RadioSweep = 0,
    Investigator = 1,
};

struct VoiceDetectionEvent
{
    double timestamp = 0.0; // seconds on the detector's running audio clock at the voice's end
    double freqHz = 0.0;    // 0.0 for microphone audio
    float confidence = 0.0f;
    float energyDb = 0.0f;
    float zcr = 0.0f;
    float spectralFlatness = 0.0f;
    QVector<float> audioSnippet; // kSnippetSampleRate mono, oldest sample first
    VoiceSource source = VoiceSource::RadioSweep;
    // Seconds on the process-wide steady clock when the triggering block was analysed:
    // the time base that EMF readings share, so that correlation does not drift with
    // the audio clock, which stops between sweeps.
    double steadyTimeSec = 0.0;
    // How long the voice lasted: from the episode's first voiced frame to its last. The
    // snippet holds a little more either side.
    double durationSec = 0.0;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::VoiceSource)
Q_DECLARE_METATYPE(vesk::halvane::VoiceDetectionEvent)
