/*
 * Keeps the tracker's frame bookkeeping. configure sizes the ring and clears any episode.
 * changeStep restarts the per-frequency state. analyseFrameEndingAt copies a frame out of the ring
 * and scores it. noteFrame folds each scored frame into the open episode and decides when it
 * closes. closeEpisode turns the closed episode into m_finished, with its means and snippet
 * bounds, which copySnippet reads from the ring. Positions are absolute sample counts; the ring is
 * indexed by position modulo its size.
 */
#include "speech/VoiceEpisodeTracker.h"

#include "speech/VoiceMeasures.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

VoiceEpisodeTracker::VoiceEpisodeTracker(const VoiceEpisodeRules &rules)
{
    configure(rules);
}

void VoiceEpisodeTracker::configure(const VoiceEpisodeRules &rules)
{
    m_rules = rules;
    m_rules.minVoicedFrames = std::max<std::uint32_t>(m_rules.minVoicedFrames, 1u);
    // The close comes gapMs after the last sound, so a longer post-roll would reach past the audio
    // fed so far.
    m_rules.postRollMs = std::min(m_rules.postRollMs, m_rules.gapMs);
    // Enough for the longest snippet: pre-roll, a capped episode and its post-roll.
    const std::uint64_t ring = samplesFor(m_rules.preRollMs) + samplesFor(m_rules.capMs) + samplesFor(m_rules.gapMs)
                               + 2 * VoiceFrameAnalyser::kFrameLength;
    m_ring.assign(std::size_t(ring), 0.0f);
    // Clearing m_started makes the next feed call changeStep, restarting the frame grid on the
    // emptied ring.
    m_episode = VoiceEpisode{};
    m_scoreSum = m_energySum = m_zcrSum = m_flatnessSum = 0.0;
    m_started = false;
}

void VoiceEpisodeTracker::changeStep(double freqHz)
{
    m_freqHz = freqHz;
    m_started = true;
    m_stepStart = m_position;
    // The first frame ends a whole frame after the step begins, so no frame mixes two frequencies.
    m_nextFrameEnd = m_position + VoiceFrameAnalyser::kFrameLength;
    m_hpIn = 0.0f;
    m_hpOut = 0.0f;
    m_lastScore = 0.0f;
    m_previousVoiced = false;
    m_run = 0;
    m_floorDb = 0.0f;
    m_soundEnd = 0;
    m_analyser.forgetPrevious();
}

float VoiceEpisodeTracker::analyseFrameEndingAt(std::uint64_t end, VoiceFrameFeatures &features)
{
    const std::size_t ringSize = m_ring.size();
    const std::uint64_t start = end - VoiceFrameAnalyser::kFrameLength;
    // The ring wraps, so the frame is gathered sample by sample into one contiguous buffer for the
    // analyser.
    for (std::size_t i = 0; i < m_frame.size(); ++i)
        m_frame[i] = m_ring[std::size_t((start + i) % ringSize)];
    features = m_analyser.analyse(m_frame.data());
    m_lastScore = voiceFrameScore(features, m_rules.energyGateDb);
    return m_lastScore;
}

bool VoiceEpisodeTracker::noteFrame(std::uint64_t end, const VoiceFrameFeatures &features, float score)
{
    const bool voiced = score >= m_rules.frameThreshold;
    // A run goes on only across frames at most one hop apart whose pitch moved less than a sixth
    // of an octave: from 200 Hz, between about 178 and 224 Hz.
    const bool continues = voiced && m_previousVoiced && end - m_previousEnd <= kHop
                           && std::fabs(std::log2(features.pitchHz / m_previousPitch)) < 1.0f / 6.0f;
    m_run = voiced ? (continues ? m_run + 1 : 1) : 0;
    m_previousVoiced = voiced;
    m_previousPitch = features.pitchHz;
    m_previousEnd = end;
    // Half a decibel a second upwards: a background that grows is followed within tens of
    // seconds, while a long stretch of talk does not lift the floor up to its soft syllables.
    m_floorDb = std::min(features.energyDb, m_floorDb + 0.005f);
    if (m_rules.soundKeepsEpisode && features.energyDb >= m_floorDb + m_rules.soundAboveFloorDb
        && features.energyDb >= m_rules.energyGateDb)
        m_soundEnd = end;
    if (voiced) {
        if (m_episode.voicedFrames == 0) {
            m_episode.freqHz = m_freqHz;
            // voiceEnd survives from the previous episode (see closeEpisode), so this start never
            // precedes that voice.
            m_episode.voiceStart = std::max(end - VoiceFrameAnalyser::kFrameLength, m_episode.voiceEnd);
        }
        ++m_episode.voicedFrames;
        m_episode.longestRun = std::max(m_episode.longestRun, m_run);
        m_episode.voiceEnd = end;
        m_scoreSum += score;
        m_energySum += features.energyDb;
        m_zcrSum += features.zcr;
        m_flatnessSum += features.spectralFlatness;
        if (m_episode.voiceEnd - m_episode.voiceStart >= samplesFor(m_rules.capMs)) {
            m_episode.capped = true;
            return closeEpisode(end);
        }
        return false;
    }
    // When soundKeepsEpisode is on, a loud unvoiced frame also postpones the gap.
    const std::uint64_t lastHeard = std::max(m_episode.voiceEnd, m_soundEnd);
    if (m_episode.voicedFrames > 0 && end - lastHeard >= samplesFor(m_rules.gapMs))
        return closeEpisode(std::min(lastHeard + samplesFor(m_rules.postRollMs), m_position));
    return false;
}

bool VoiceEpisodeTracker::closeEpisode(std::uint64_t snippetEnd)
{
    const std::uint32_t frames = m_episode.voicedFrames;
    if (frames == 0)
        return false;
    const bool announce = m_episode.longestRun >= m_rules.minVoicedFrames;
    if (announce) {
        m_finished = m_episode;
        m_finished.meanScore = float(m_scoreSum / frames);
        m_finished.energyDb = float(m_energySum / frames);
        m_finished.zcr = float(m_zcrSum / frames);
        m_finished.spectralFlatness = float(m_flatnessSum / frames);
        const std::uint64_t preRoll = samplesFor(m_rules.preRollMs);
        // Pre-roll is cut at zero, at the step's start, and at the oldest sample the ring still
        // holds.
        std::uint64_t start = m_episode.voiceStart > preRoll ? m_episode.voiceStart - preRoll : 0;
        start = std::max(start, m_stepStart);
        if (m_position > m_ring.size())
            start = std::max<std::uint64_t>(start, m_position - m_ring.size());
        // Capping at snippetEnd keeps snippetLength from going negative.
        m_finished.snippetStart = std::min(start, snippetEnd);
        m_snippetEnd = snippetEnd;
    }
    // The next episode may not reach back into this one's voice.
    const std::uint64_t voiceEnd = m_episode.voiceEnd;
    m_episode = VoiceEpisode{};
    m_episode.voiceEnd = voiceEnd;
    m_scoreSum = m_energySum = m_zcrSum = m_flatnessSum = 0.0;
    return announce;
}

void VoiceEpisodeTracker::copySnippet(float *out) const
{
    const std::size_t ringSize = m_ring.size();
    // out must have room for snippetLength samples.
    for (std::uint64_t i = m_finished.snippetStart; i < m_snippetEnd; ++i)
        *out++ = m_ring[std::size_t(i % ringSize)];
}

} // namespace vesk::halvane
