// The voice detector's kernel hears whatever a receiver or a microphone delivers: any level,
// any block size, frequency changes at any moment. Whatever it hears, every episode it
// announces must be well formed and its snippet must come from audio it was given.
#include "speech/VoiceEpisodeTracker.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using vesk::halvane::VoiceEpisode;
using vesk::halvane::VoiceEpisodeRules;
using vesk::halvane::VoiceEpisodeTracker;
using vesk::halvane::VoiceFrameFeatures;

// A broken promise stops the run and names the line that states it.
[[noreturn]] static void fail(int line)
{
    std::fprintf(stderr, "broken promise at line %d\n", line);
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    // Small rules, so that caps, gaps and ring wrap-arounds are reached with short inputs.
    VoiceEpisodeRules rules = data[0] % 2 ? VoiceEpisodeRules::microphone() : VoiceEpisodeRules::radio();
    rules.capMs = 100 + 10u * data[1];
    rules.gapMs = 20 + 4u * data[2];
    rules.frameThreshold = float(data[3] % 8) / 8.0f;
    VoiceEpisodeTracker tracker(rules);
    data += 4;
    size -= 4;

    std::vector<float> block;
    std::vector<float> snippet;
    double freq = 0.0;
    std::uint64_t fed = 0;
    auto onFrame = [](const VoiceFrameFeatures &f, float score) {
        if (!(score >= 0.0f && score <= 1.0f) || !std::isfinite(f.energyDb) || !std::isfinite(f.periodicity))
            fail(__LINE__);
    };
    auto onEpisode = [&](const VoiceEpisode &e) {
        if (e.voiceEnd < e.voiceStart || e.snippetStart > e.voiceStart || e.voiceEnd > tracker.position()
            || e.voicedFrames == 0 || !(e.meanScore >= 0.0f && e.meanScore <= 1.0f))
            fail(__LINE__);
        // Closed at the first voiced frame past the cap, which may follow a pause.
        const double longest = (tracker.rules().capMs + tracker.rules().gapMs) / 1000.0 + 0.05;
        if (double(e.voiceEnd - e.voiceStart) > longest * VoiceEpisodeTracker::kRate)
            fail(__LINE__);
        snippet.assign(tracker.snippetLength(), 0.0f);
        tracker.copySnippet(snippet.data());
        for (float s : snippet)
            if (!std::isfinite(s))
                fail(__LINE__);
    };
    while (size >= 2) {
        // A control byte: the block's length and whether the frequency changes before it.
        const std::uint8_t control = data[0];
        const std::size_t length = std::min<std::size_t>((control & 0x7f) * 8u + 1u, (size - 1) / 2);
        if (control & 0x80)
            freq += 2e5;
        block.resize(length);
        for (std::size_t i = 0; i < length; ++i) {
            std::int16_t v = 0;
            std::memcpy(&v, data + 1 + 2 * i, 2);
            block[i] = float(v) / 32768.0f;
        }
        tracker.feed(block.data(), block.size(), freq, onFrame, onEpisode);
        fed += length;
        data += 1 + 2 * length;
        size -= 1 + 2 * length;
        if (length == 0)
            break;
    }
    tracker.finish(onEpisode);
    if (tracker.position() != fed)
        fail(__LINE__);
    return 0;
}
