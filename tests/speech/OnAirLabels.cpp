/*
 * Labels stretches of stream time against a looping speech clip, either from 10 ms activity marks
 * computed once from the clip's spoken samples, or by sampling simsdr::isSpeechOnAir every 10 ms.
 */
#include "tests/speech/OnAirLabels.h"

#include "tests/speech/VoiceCorpus.h"
#include "tools/simsdr/SpeechSchedule.h"

#include <cmath>

namespace vesk::halvane::voicecorpus {

namespace {

constexpr double kFrameSeconds = 0.01;

} // namespace

// Only the first spokenSamples samples, clamped to the clip's size, are marked, so loop frames
// past the spoken part lie beyond m_active and count as silent.
OnAirLabels::OnAirLabels(const simsdr::SpeechClip &clip) : m_clip(clip)
{
    const std::vector<float> spoken(clip.samples.begin(),
                                    clip.samples.begin() + std::ptrdiff_t(std::min(clip.spokenSamples, clip.samples.size())));
    m_active = speechActivity(spoken, std::uint32_t(std::lround(clip.sampleRate)), 30.0);
}

bool OnAirLabels::hasActiveSpeech(double streamStart, double streamEnd, double minSeconds) const
{
    // An empty clip or activity list gives false, which also keeps fmod below from getting a zero
    // loop length.
    if (m_clip.samples.empty() || m_active.empty())
        return false;
    const double loop = double(m_clip.samples.size()) / m_clip.sampleRate;
    double active = 0.0;
    // Whole frames of the loop's clock, counted for the part of each inside the stretch.
    for (double t = std::floor(streamStart / kFrameSeconds) * kFrameSeconds; t < streamEnd; t += kFrameSeconds) {
        const double overlap = std::min(streamEnd, t + kFrameSeconds) - std::max(streamStart, t);
        if (overlap <= 0.0)
            continue;
        // The frame's midpoint is wrapped into the loop, so a time several repetitions in maps to
        // the same clip frame.
        const double position = std::fmod(t + kFrameSeconds / 2, loop);
        const auto frame = std::size_t(position / kFrameSeconds);
        if (frame < m_active.size() && m_active[frame])
            active += overlap;
    }
    // The 1e-9 slack absorbs rounding in the summed overlaps.
    return active >= minSeconds - 1e-9;
}

bool OnAirLabels::mostlyInSpokenPart(double streamStart, double streamEnd) const
{
    int inside = 0, all = 0;
    for (double t = streamStart + kFrameSeconds / 2; t < streamEnd; t += kFrameSeconds, ++all)
        inside += simsdr::isSpeechOnAir(m_clip, t) ? 1 : 0;
    // Ties count: 5 of 10 samples inside is true, and an empty stretch is false.
    return all > 0 && inside * 2 >= all;
}

} // namespace vesk::halvane::voicecorpus
