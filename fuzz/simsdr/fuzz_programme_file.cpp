// Audio files a simulated station broadcasts come from users and tests: whatever a file holds,
// reading it (as WAV, or as headerless .raw) either refuses it with a reason or gives finite
// samples at a sane rate, which then level and loop without undefined behaviour.
#include "tools/simsdr/ClipLevelling.h"
#include "tools/simsdr/SpeechSchedule.h"
#include "tools/simsdr/WavDecoder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vesk::halvane::simsdr;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkClip(SpeechClip clip, const std::string& error)
{
    if (clip.samples.empty()) {
        check(!error.empty());
        return;
    }
    check(clip.sampleRate >= WavDecoder::kMinRate && clip.sampleRate <= WavDecoder::kMaxRate);
    check(clip.spokenSamples == clip.samples.size());
    for (float s : clip.samples)
        check(std::isfinite(s));
    const std::size_t found = clip.samples.size();
    levelForLooping(clip);
    check(clip.spokenSamples == found && clip.samples.size() > found);
    for (float s : clip.samples)
        check(std::isfinite(s) && std::abs(s) <= 1.0001f);
    check(!isSpeechOnAir(clip, double(found) / clip.sampleRate + 0.01));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    checkClip(WavDecoder::decodeWav(data, size, &error), error);
    error.clear();
    checkClip(WavDecoder::decodeRaw(data, size, &error), error);
    return 0;
}
