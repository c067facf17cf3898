#pragma once

namespace vesk::halvane {

// How a stretch of a recording is played back to be listened to closely. None of it changes
// the recording: it shapes only what goes to the speaker.
struct ListeningSettings
{
    static constexpr double kSlowest = 0.5;
    static constexpr double kFastest = 1.0;

    double speed = 1.0;     // kSlowest … kFastest
    bool keepPitch = true;  // slowed without lowering the voice; else slowed like a slow tape
    bool reverse = false;
    bool loop = false;
    bool voiceBand = false;   // 300–3400 Hz only
    bool reduceNoise = false; // needs a noise profile
    bool normalise = false;
    // The A/B switch: false plays the original (speed, direction and loop still apply), so
    // the cleaning can be judged by ear against what was recorded.
    bool processed = true;

    bool operator==(const ListeningSettings &other) const
    {
        return speed == other.speed && keepPitch == other.keepPitch && reverse == other.reverse
               && loop == other.loop && voiceBand == other.voiceBand && reduceNoise == other.reduceNoise
               && normalise == other.normalise && processed == other.processed;
    }
    bool operator!=(const ListeningSettings &other) const { return !(*this == other); }
};

} // namespace vesk::halvane
