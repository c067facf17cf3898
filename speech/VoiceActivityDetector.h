#pragma once

#include "common/SampleRateConverter.h"
#include "common/VoiceDetectionEvent.h"
#include "speech/VoiceDecimator.h"
#include "speech/VoiceEpisodeTracker.h"

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::halvane {

// Listens to a stream of mono audio and announces each voice episode: one stretch of speech
// on one frequency (one visit of a sweep step, a held station's talk up to a cap, or one of
// the investigator's questions), with its audio at 16 kHz as the snippet. Tones, chords,
// melodies, carriers, noise and clicks are not voices. The analysis itself is
// VoiceEpisodeTracker's; this shell converts the audio to 16 kHz, keeps the audio clock and
// turns episodes into events.
class VoiceActivityDetector : public QObject
{
    Q_OBJECT

public:
    explicit VoiceActivityDetector(QObject *parent = nullptr);

    void setSampleRate(std::uint32_t hz);
    std::uint32_t sampleRate() const { return m_sampleRate; }
    // Frames quieter than this (dB, full scale 1.0 = 0 dB) are never voiced.
    void setEnergyThreshold(float db);
    float energyThreshold() const { return m_rules.energyGateDb; }
    // The frame voice score (0..1) a frame needs to count as voiced.
    void setConfidenceThreshold(float threshold);
    float confidenceThreshold() const { return m_rules.frameThreshold; }
    // Voiced time an episode needs before it is announced: one voiced frame per 10 ms, at
    // least one.
    void setMinDurationMs(std::uint32_t ms);
    std::uint32_t minDurationMs() const { return m_minDurationMs; }
    std::uint32_t minVoicedFrames() const { return m_rules.minVoicedFrames; }
    // The longest episode: a longer stretch of voice is announced in pieces of this length.
    void setMaxEpisodeMs(std::uint32_t ms);
    std::uint32_t maxEpisodeMs() const { return m_rules.capMs; }
    // The pause that ends an episode.
    void setEpisodeGapMs(std::uint32_t ms);
    std::uint32_t episodeGapMs() const { return m_rules.gapMs; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    // The investigator's microphone is cut into questions (longer pauses inside, a longer
    // cap); the radio into talk per step.
    void setSource(VoiceSource source);
    VoiceSource source() const { return m_source; }

    // The calibrated confidence of an episode: the share of episodes with this mean frame
    // score that were speech in the detector's corpus.
    static float confidenceFor(float meanFrameScore);

public slots:
    void processAudio(const std::vector<float> &samples, double freqHz, std::uint32_t sampleRate);
    // Announces a running episode now, as when the stream stops.
    void finishEpisode();

signals:
    void voiceDetected(const vesk::halvane::VoiceDetectionEvent &event);
    void metricsUpdated(float energy, float zcr, float flatness, float confidence);

private:
    void analyse(const std::vector<float> &samples, double freqHz, std::uint32_t sampleRate);
    void adoptSampleRate(std::uint32_t hz);
    VoiceDetectionEvent eventFor(const VoiceEpisode &episode, double timestamp) const;

    std::uint32_t m_sampleRate = 16000;
    std::uint32_t m_minDurationMs = 20;
    bool m_enabled = true;
    VoiceSource m_source = VoiceSource::RadioSweep;
    VoiceEpisodeRules m_rules = VoiceEpisodeRules::radio();
    VoiceEpisodeTracker m_tracker;
    SampleRateConverter m_converter;
    VoiceDecimator m_decimator; // for 48 kHz, the usual rate, instead of the converter
    double m_runningClock = 0.0;
    double m_blockSteadyTime = 0.0;
    double m_lastVoicedSteadyTime = 0.0;
    float m_blockScore = 0.0f;
    float m_frameZcr = 0.0f;
    float m_frameFlatness = 1.0f;
    // A block with NaN or infinite samples is analysed from this copy, silenced there;
    // reused so that a faulty source costs no allocation per block.
    std::vector<float> m_cleaned;
    bool m_reportedNonFinite = false;
};

} // namespace vesk::halvane
