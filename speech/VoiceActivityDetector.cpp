#include "speech/VoiceActivityDetector.h"

#include "common/SteadyClock.h"
#include "speech/VoiceMeasures.h"

#include <QDebug>
#include <algorithm>
#include <array>
#include <vector>

namespace vesk::halvane {

namespace {

// Calibration of the confidence, measured by bench_detection on its corpus (dwells of 30,
// 100 and 300 ms; tones, two-tones, chords, melodies, warbles, carrier, noise, hiss, empty
// steps, clicks; espeak-ng and recorded speech, clean and at 20 and 10 dB SNR): of the events
// whose mean frame score fell in a bin, the share that were speech, with one imagined event
// of each kind added to every bin and neighbouring bins pooled until the shares rise with the
// score. Measured: 0.3-0.4 96 % (45 events, at a lower threshold), 0.4-0.5 99 % (174),
// 0.5-0.8 1025 of 1033, 0.8-1.0 4839 of 4842. Below 0.3 nothing was measured: even odds.
// Linear between the bins' centres.
struct CalibrationPoint
{
    float meanScore;
    float speechShare;
};
constexpr std::array<CalibrationPoint, 6> kCalibration{
    {{0.0f, 0.5f}, {0.35f, 0.95f}, {0.45f, 0.99f}, {0.65f, 0.991f}, {0.9f, 0.999f}, {1.0f, 0.999f}}};

constexpr std::size_t kMinimumSnippetSamples = VoiceEpisodeTracker::kRate; // one second

} // namespace

VoiceActivityDetector::VoiceActivityDetector(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<VoiceDetectionEvent>();
    qRegisterMetaType<VoiceSource>();
    m_tracker.configure(m_rules);
    m_converter.configure(m_sampleRate, VoiceEpisodeTracker::kRate);
    qInfo() << "VoiceActivityDetector: We initialized the voice activity detector";
}

float VoiceActivityDetector::confidenceFor(float meanFrameScore)
{
    const float score = std::clamp(meanFrameScore, 0.0f, 1.0f);
    for (std::size_t i = 1; i < kCalibration.size(); ++i) {
        const CalibrationPoint &low = kCalibration[i - 1];
        const CalibrationPoint &high = kCalibration[i];
        if (score <= high.meanScore) {
            const float t = (score - low.meanScore) / std::max(1e-6f, high.meanScore - low.meanScore);
            return std::clamp(low.speechShare + t * (high.speechShare - low.speechShare), 0.0f, 1.0f);
        }
    }
    return kCalibration.back().speechShare;
}

void VoiceActivityDetector::setSampleRate(std::uint32_t hz)
{
    adoptSampleRate(hz);
}

void VoiceActivityDetector::setEnergyThreshold(float db)
{
    m_rules.energyGateDb = db;
    m_tracker.configure(m_rules);
}

void VoiceActivityDetector::setConfidenceThreshold(float threshold)
{
    m_rules.frameThreshold = std::clamp(threshold, 0.0f, 1.0f);
    m_tracker.configure(m_rules);
}

void VoiceActivityDetector::setMinDurationMs(std::uint32_t ms)
{
    m_minDurationMs = ms;
    m_rules.minVoicedFrames = std::max<std::uint32_t>(ms / 10u, 1u);
    m_tracker.configure(m_rules);
}

void VoiceActivityDetector::setMaxEpisodeMs(std::uint32_t ms)
{
    m_rules.capMs = std::max<std::uint32_t>(ms, 100u);
    m_tracker.configure(m_rules);
}

void VoiceActivityDetector::setEpisodeGapMs(std::uint32_t ms)
{
    m_rules.gapMs = std::max<std::uint32_t>(ms, 20u);
    m_tracker.configure(m_rules);
}

void VoiceActivityDetector::setSource(VoiceSource source)
{
    m_source = source;
    const VoiceEpisodeRules kind =
        source == VoiceSource::Investigator ? VoiceEpisodeRules::microphone() : VoiceEpisodeRules::radio();
    m_rules.preRollMs = kind.preRollMs;
    m_rules.postRollMs = kind.postRollMs;
    m_rules.gapMs = kind.gapMs;
    m_rules.capMs = kind.capMs;
    m_rules.soundKeepsEpisode = kind.soundKeepsEpisode;
    m_tracker.configure(m_rules);
}

void VoiceActivityDetector::adoptSampleRate(std::uint32_t hz)
{
    if (hz == m_sampleRate && m_converter.isValid())
        return;
    m_sampleRate = hz;
    m_decimator.reset();
    if (!m_converter.configure(hz, VoiceEpisodeTracker::kRate) && m_converter.lastError())
        qWarning() << "VoiceActivityDetector: We could not convert the audio to 16 kHz:" << m_converter.lastError();
}

void VoiceActivityDetector::processAudio(const std::vector<float> &samples, double freqHz,
                                         std::uint32_t sampleRate)
{
    // A block without a rate has no duration; it is ignored like an empty one.
    if (!m_enabled || samples.empty() || sampleRate == 0)
        return;
    if (allFinite(samples.data(), samples.size())) {
        m_reportedNonFinite = false;
        analyse(samples, freqHz, sampleRate);
        return;
    }
    // A faulty source must not poison the measures, the snippet or the converter's state:
    // its non-finite samples count as silence. Said once per stretch of faulty blocks.
    m_cleaned.assign(samples.cbegin(), samples.cend());
    const std::size_t replaced = silenceNonFinite(m_cleaned.data(), m_cleaned.size());
    if (!m_reportedNonFinite)
        qWarning() << "VoiceActivityDetector: We replaced" << replaced << "non-finite samples of a block with silence";
    m_reportedNonFinite = true;
    analyse(m_cleaned, freqHz, sampleRate);
}

void VoiceActivityDetector::analyse(const std::vector<float> &samples, double freqHz, std::uint32_t sampleRate)
{
    m_blockSteadyTime = steadyClockSeconds();
    if (sampleRate != m_sampleRate)
        adoptSampleRate(sampleRate);
    m_blockScore = 0.0f;
    const double clockBefore = m_runningClock;
    const std::uint64_t positionBefore = m_tracker.position();
    auto onFrame = [this](const VoiceFrameFeatures &features, float score) {
        m_frameZcr = features.zcr;
        m_frameFlatness = features.spectralFlatness;
        m_blockScore = std::max(m_blockScore, score);
        if (score >= m_rules.frameThreshold)
            m_lastVoicedSteadyTime = m_blockSteadyTime;
    };
    auto onEpisode = [&](const VoiceEpisode &episode) {
        // The audio clock at the end of the episode's last voiced frame.
        emit voiceDetected(eventFor(episode, clockBefore + (double(episode.voiceEnd) - double(positionBefore))
                                                               / double(VoiceEpisodeTracker::kRate)));
    };
    auto toTracker = [&](const float *converted, std::size_t count) {
        m_tracker.feed(converted, count, freqHz, onFrame, onEpisode);
    };
    if (sampleRate == VoiceDecimator::kFactor * VoiceEpisodeTracker::kRate)
        m_decimator.process(samples.data(), samples.size(), toTracker);
    else
        m_converter.process(samples.data(), samples.size(), toTracker);
    m_runningClock += static_cast<double>(samples.size()) / static_cast<double>(sampleRate);

    // The block's level; the newest frame's zero-crossing rate and spectral flatness (the
    // frames are analysed anyway; three more passes over 48 kHz blocks would cost more than
    // the analysis).
    const float energyDb = blockEnergyDb(samples.data(), samples.size());
    emit metricsUpdated(energyDb, energyDb <= -120.0f ? 0.0f : m_frameZcr,
                        energyDb <= -120.0f ? 1.0f : m_frameFlatness, m_blockScore);
}

VoiceDetectionEvent VoiceActivityDetector::eventFor(const VoiceEpisode &episode, double timestamp) const
{
    VoiceDetectionEvent event;
    event.timestamp = timestamp;
    event.durationSec = double(episode.voiceEnd - episode.voiceStart) / double(VoiceEpisodeTracker::kRate);
    event.freqHz = episode.freqHz;
    event.confidence = confidenceFor(episode.meanScore);
    event.energyDb = episode.energyDb;
    event.zcr = episode.zcr;
    event.spectralFlatness = episode.spectralFlatness;
    // The speech model ignores less than a tenth of a second and does better with a second:
    // a shorter voice (a 30 ms visit) is followed by silence up to one second.
    const std::size_t length = m_tracker.snippetLength();
    event.audioSnippet.fill(0.0f, qsizetype(std::max<std::size_t>(length, kMinimumSnippetSamples)));
    m_tracker.copySnippet(event.audioSnippet.data());
    event.source = m_source;
    event.steadyTimeSec = m_lastVoicedSteadyTime;
    return event;
}

void VoiceActivityDetector::finishEpisode()
{
    const std::uint64_t position = m_tracker.position();
    m_tracker.finish([&](const VoiceEpisode &episode) {
        emit voiceDetected(eventFor(episode, m_runningClock - (double(position) - double(episode.voiceEnd))
                                                                  / double(VoiceEpisodeTracker::kRate)));
    });
}

} // namespace vesk::halvane
