/*
 * Prepares clips for looping. levelToPeak subtracts the mean and divides by the largest remaining
 * magnitude, so the peak becomes 1. levelForLooping does the same, then appends kSpeechGapSeconds
 * of zeros after the levelled audio.
 */
#include "tools/simsdr/ClipLevelling.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::simsdr {

void levelToPeak(SpeechClip& clip)
{
    // Set before the empty check, so an empty clip ends with spokenSamples 0. It marks where the
    // appended gap will begin.
    clip.spokenSamples = clip.samples.size();
    if (clip.samples.empty())
        return;
    double mean = 0.0;
    for (float s : clip.samples)
        mean += s;
    mean /= static_cast<double>(clip.samples.size());
    float peak = 0.0f;
    for (float& s : clip.samples) {
        s -= static_cast<float>(mean);
        peak = std::max(peak, std::abs(s));
    }
    if (peak > 0.0f)
        for (float& s : clip.samples)
            s /= peak;
}

void levelForLooping(SpeechClip& clip)
{
    levelToPeak(clip);
    if (clip.samples.empty())
        return;
    clip.samples.insert(clip.samples.end(), static_cast<std::size_t>(kSpeechGapSeconds * clip.sampleRate), 0.0f);
}

} // namespace vesk::halvane::simsdr
