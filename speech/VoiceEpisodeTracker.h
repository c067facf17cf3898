#pragma once

#include "speech/VoiceFrameAnalyser.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::halvane {

// How audio is cut into voice episodes.
struct VoiceEpisodeRules
{
    float energyGateDb = -50.0f;   // frames quieter than this are not voiced
    // voiceFrameScore a frame needs to count as voiced. Chosen on bench_detection's threshold
    // curve: the lowest that keeps false visits under one per ten minutes of sweep at 30 ms.
    float frameThreshold = 0.5f;
    // Voiced frames in a row, each within a sixth of an octave of the last one's pitch, that
    // an episode needs to be announced. A voice's pitch glides; the apparent pitch of a chord
    // or of noise jumps about from frame to frame.
    std::uint32_t minVoicedFrames = 2;
    std::uint32_t preRollMs = 200;  // audio kept before the first voiced frame
    std::uint32_t postRollMs = 200; // ... after the last
    std::uint32_t gapMs = 400;      // this long without a voiced frame ends an episode
    std::uint32_t capMs = 10000;    // an episode longer than this is announced and a new one begun
    // Whether any sound clearly above the background (soundAboveFloorDb over the quietest
    // recent frames) keeps an episode going, not only voiced frames: a question's unvoiced
    // consonants and soft syllables are part of it. Off for the radio, whose background is a
    // programme.
    bool soundKeepsEpisode = false;
    float soundAboveFloorDb = 12.0f;

    // A radio station's talk: ends with a step change, a short pause or the cap.
    static VoiceEpisodeRules radio() { return {}; }
    // An investigator's question: pauses inside it are kept, the pause after it ends it.
    static VoiceEpisodeRules microphone()
    {
        VoiceEpisodeRules rules;
        rules.preRollMs = 300;
        rules.gapMs = 700;
        rules.capMs = 30000;
        rules.soundKeepsEpisode = true;
        return rules;
    }
};

// One finished episode. Positions count 16 kHz samples since the tracker started.
struct VoiceEpisode
{
    double freqHz = 0.0;
    std::uint64_t voiceStart = 0; // first voiced frame's start
    std::uint64_t voiceEnd = 0;   // last voiced frame's end
    std::uint64_t snippetStart = 0;
    std::uint32_t voicedFrames = 0;
    std::uint32_t longestRun = 0; // voiced frames in a row with a gliding pitch
    float meanScore = 0.0f;       // of the voiced frames
    float energyDb = 0.0f;        // mean of the voiced frames
    float zcr = 0.0f;             // mean of the voiced frames, at 16 kHz
    float spectralFlatness = 0.0f; // mean of the voiced frames
    bool capped = false;          // cut at the cap; the voice went on
};

// The voice detector's kernel: takes mono 16 kHz audio with the frequency it was heard on,
// analyses 25 ms frames every 10 ms, and gathers voiced frames into episodes. An episode is
// one stretch of voice on one frequency: it ends when the frequency changes (a sweep step),
// after a pause of gapMs, or at capMs. Its snippet is the episode's audio with pre- and
// post-roll from the same frequency only.
//
// A value type with no Qt; all memory is taken in configure(), none per block. The output
// does not depend on how the stream is cut into blocks.
class VoiceEpisodeTracker
{
public:
    static constexpr std::uint32_t kRate = VoiceFrameAnalyser::kRate;
    static constexpr std::size_t kHop = 160; // 10 ms
    // The shortest step on which a voice can be judged: two frames, the second ending at the
    // step's end at least half a hop after the first. A sweep with shorter steps gives no
    // episode; the detector then flags only a held step.
    static constexpr std::uint32_t kShortestStepMs =
        std::uint32_t((VoiceFrameAnalyser::kFrameLength + kHop / 2) * 1000 / kRate);

    explicit VoiceEpisodeTracker(const VoiceEpisodeRules &rules = VoiceEpisodeRules::radio());
    void configure(const VoiceEpisodeRules &rules);
    const VoiceEpisodeRules &rules() const { return m_rules; }

    // Feeds audio heard on freqHz. onFrame(const VoiceFrameFeatures &, float score) follows
    // every analysed frame; onEpisode(const VoiceEpisode &) every announced episode, whose
    // snippet is then readable through copySnippet until the next call.
    template <typename FrameSink, typename EpisodeSink>
    void feed(const float *samples, std::size_t count, double freqHz, FrameSink &&onFrame, EpisodeSink &&onEpisode);

    // Ends a running episode now (the stream stops), announcing it if it has voice enough.
    template <typename EpisodeSink>
    void finish(EpisodeSink &&onEpisode)
    {
        if (closeEpisode(m_position))
            onEpisode(m_finished);
    }

    // The snippet of the episode just announced, oldest sample first.
    std::size_t snippetLength() const { return std::size_t(m_snippetEnd - m_finished.snippetStart); }
    void copySnippet(float *out) const;

    std::uint64_t position() const { return m_position; }
    bool inEpisode() const { return m_episode.voicedFrames > 0; }
    float lastScore() const { return m_lastScore; }

private:
    void changeStep(double freqHz);
    // Analyses the frame ending at `end`; returns its score.
    float analyseFrameEndingAt(std::uint64_t end, VoiceFrameFeatures &features);
    // Notes a frame; returns true when it closed an episode worth announcing.
    bool noteFrame(std::uint64_t end, const VoiceFrameFeatures &features, float score);
    bool closeEpisode(std::uint64_t snippetEnd);
    std::uint64_t samplesFor(std::uint32_t ms) const { return std::uint64_t(kRate) * ms / 1000u; }

    VoiceEpisodeRules m_rules;
    VoiceFrameAnalyser m_analyser;
    std::vector<float> m_ring; // the newest audio of the current step
    std::array<float, VoiceFrameAnalyser::kFrameLength> m_frame{};
    std::uint64_t m_position = 0;  // samples fed so far
    std::uint64_t m_stepStart = 0; // where the current frequency began
    std::uint64_t m_nextFrameEnd = VoiceFrameAnalyser::kFrameLength;
    double m_freqHz = 0.0;
    bool m_started = false;
    // A first-order high-pass (about 75 Hz) ahead of the analysis: level steps and hum
    // would otherwise look periodic. Its state starts afresh on each step.
    float m_hpIn = 0.0f;
    float m_hpOut = 0.0f;
    float m_lastScore = 0.0f;
    // The frame before, for the pitch's continuity.
    std::uint64_t m_previousEnd = 0;
    float m_previousPitch = 0.0f;
    bool m_previousVoiced = false;
    std::uint32_t m_run = 0;
    // The background's level: follows quieter frames at once, louder ones slowly.
    float m_floorDb = 0.0f;
    std::uint64_t m_soundEnd = 0; // end of the newest frame clearly above the background

    VoiceEpisode m_episode;
    double m_scoreSum = 0.0, m_energySum = 0.0, m_zcrSum = 0.0, m_flatnessSum = 0.0;
    VoiceEpisode m_finished;
    std::uint64_t m_snippetEnd = 0;
};

template <typename FrameSink, typename EpisodeSink>
void VoiceEpisodeTracker::feed(const float *samples, std::size_t count, double freqHz, FrameSink &&onFrame,
                               EpisodeSink &&onEpisode)
{
    if (!m_started || freqHz != m_freqHz) {
        if (m_started) {
            // The visit's last 25 ms get a frame of their own when the regular frames left
            // them out: a 30 ms visit then yields two frames, not one.
            const std::uint64_t lastRegularEnd = m_nextFrameEnd - kHop;
            if (m_position - m_stepStart >= VoiceFrameAnalyser::kFrameLength && m_position >= lastRegularEnd + kHop / 2) {
                VoiceFrameFeatures features;
                const float score = analyseFrameEndingAt(m_position, features);
                onFrame(features, score);
                if (noteFrame(m_position, features, score))
                    onEpisode(m_finished);
            }
            if (closeEpisode(m_position))
                onEpisode(m_finished);
        }
        changeStep(freqHz);
    }
    const std::size_t ringSize = m_ring.size();
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float y = x - m_hpIn + 0.97f * m_hpOut;
        m_hpIn = x;
        m_hpOut = y;
        m_ring[std::size_t(m_position % ringSize)] = y;
        ++m_position;
        if (m_position == m_nextFrameEnd) {
            VoiceFrameFeatures features;
            const float score = analyseFrameEndingAt(m_position, features);
            m_nextFrameEnd += kHop;
            onFrame(features, score);
            if (noteFrame(m_position, features, score))
                onEpisode(m_finished);
        }
    }
}

} // namespace vesk::halvane
