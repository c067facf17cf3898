#include "speech/VoiceActivityDetector.h"

#include "common/SteadyClock.h"
#include "speech/VoiceMeasures.h"

#include <QDebug>
#include <algorithm>
#include <chrono>
#include <vector>

namespace vesk::halvane {

namespace {

std::size_t samplesFor(std::uint32_t hz, std::uint32_t ms)
{
    return static_cast<std::size_t>(static_cast<std::uint64_t>(hz) * ms / 1000u);
}

} // namespace

VoiceActivityDetector::VoiceActivityDetector(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<VoiceDetectionEvent>();
    qRegisterMetaType<VoiceSource>();
    restartConversion();
    qInfo() << "VoiceActivityDetector: We initialized the voice activity detector";
}

void VoiceActivityDetector::setSampleRate(std::uint32_t hz)
{
    adoptSampleRate(hz);
}

void VoiceActivityDetector::setConfidenceThreshold(float threshold)
{
    m_confidenceThreshold = std::clamp(threshold, 0.0f, 1.0f);
}

void VoiceActivityDetector::setMinDurationMs(std::uint32_t ms)
{
    m_minDurationMs = ms;
    m_minBlockCount = std::max<std::uint32_t>(ms / 20u, 1u);
}

void VoiceActivityDetector::setSnippetDurationMs(std::uint32_t ms)
{
    m_snippetDurationMs = ms;
    m_snippetLength = samplesFor(m_sampleRate, ms);
    restartConversion();
}

void VoiceActivityDetector::adoptSampleRate(std::uint32_t hz)
{
    // The buffer always spans the snippet duration at the rate the audio arrives at.
    // Samples of a previous rate cannot share one snippet with the new ones (they would
    // play at the wrong speed), so a rate change starts the buffer afresh.
    if (hz != m_sampleRate)
        m_snippet.clear();
    m_sampleRate = hz;
    m_snippetLength = samplesFor(hz, m_snippetDurationMs);
    restartConversion();
}

void VoiceActivityDetector::restartConversion()
{
    if (!m_converter.configure(m_sampleRate, kSnippetSampleRate) && m_converter.lastError())
        qWarning() << "VoiceActivityDetector: We could not convert the snippet to 16 kHz:" << m_converter.lastError();
    m_converted.clear();
    m_convertedLength = samplesFor(kSnippetSampleRate, m_snippetDurationMs);
    m_unconverted = m_snippet.size();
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
    // A faulty source must not poison the measures, the snippet or its converter's state:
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
    const double steadyTime = steadyClockSeconds();
    // Blocks announce their own rate: a detector never told about a 48 kHz profile
    // still keeps two seconds of it.
    if (sampleRate != m_sampleRate)
        adoptSampleRate(sampleRate);
    appendToSnippet(samples);
    m_runningClock += static_cast<double>(samples.size()) / static_cast<double>(sampleRate);

    const float energyDb = calculateEnergyDb(samples);
    const float zcr = calculateZeroCrossingRate(samples);
    const float flatness = calculateSpectralFlatness(samples);
    // The voicing score is judged in crossings per sample at 16 kHz, where the detector was
    // tuned: at 48 kHz the same voice crosses zero a third as often per sample.
    const float zcrAt16k = zcr * static_cast<float>(sampleRate) / 16000.0f;
    const float confidence = calculateConfidence(energyDb, zcrAt16k, flatness);

    emit metricsUpdated(energyDb, zcr, flatness, confidence);

    if (energyDb < m_energyThreshold || confidence < m_confidenceThreshold) {
        m_consecutiveCount = 0;
        return;
    }
    if (++m_consecutiveCount < m_minBlockCount)
        return;

    VoiceDetectionEvent event;
    event.timestamp = m_runningClock;
    event.freqHz = freqHz;
    event.confidence = confidence;
    event.energyDb = energyDb;
    event.zcr = zcr;
    event.spectralFlatness = flatness;
    event.audioSnippet = snippetAt16k();
    event.source = m_source;
    event.steadyTimeSec = steadyTime;
    emit voiceDetected(event);
    m_consecutiveCount = 0;
}

void VoiceActivityDetector::appendToSnippet(const std::vector<float> &samples)
{
    // Only the newest snippet-length samples can ever be kept.
    const auto keep = static_cast<std::ptrdiff_t>(std::min(samples.size(), m_snippetLength));
    m_snippet.insert(m_snippet.end(), samples.cend() - keep, samples.cend());
    if (m_snippet.size() > m_snippetLength)
        m_snippet.erase(m_snippet.begin(),
                        m_snippet.begin() + static_cast<std::ptrdiff_t>(m_snippet.size() - m_snippetLength));
    m_unconverted = std::min(m_unconverted + samples.size(), m_snippetLength + 1);
}

QVector<float> VoiceActivityDetector::snippetAt16k()
{
    if (m_sampleRate == kSnippetSampleRate)
        return QVector<float>(m_snippet.cbegin(), m_snippet.cend());
    // Samples that left the buffer unconverted break the converter's continuity.
    if (m_unconverted > m_snippet.size())
        restartConversion();
    const std::vector<float> fresh(m_snippet.cend() - static_cast<std::ptrdiff_t>(m_unconverted), m_snippet.cend());
    m_converter.process(fresh.data(), fresh.size(), [this](const float *samples, std::size_t n) {
        m_converted.insert(m_converted.end(), samples, samples + n);
    });
    m_unconverted = 0;
    if (m_converted.size() > m_convertedLength)
        m_converted.erase(m_converted.begin(), m_converted.end() - static_cast<std::ptrdiff_t>(m_convertedLength));

    // Up to the newest input: the converter's look-ahead is flushed on a copy of it, so the
    // running conversion goes on undisturbed.
    QVector<float> snippet(m_converted.cbegin(), m_converted.cend());
    SampleRateConverter tail = m_converter;
    tail.drain([&snippet](const float *samples, std::size_t n) { snippet.append(QVector<float>(samples, samples + n)); });
    if (std::size_t(snippet.size()) > m_convertedLength)
        snippet.remove(0, snippet.size() - qsizetype(m_convertedLength));
    return snippet;
}

float VoiceActivityDetector::calculateEnergyDb(const std::vector<float> &samples) const
{
    return blockEnergyDb(samples.data(), samples.size());
}

float VoiceActivityDetector::calculateZeroCrossingRate(const std::vector<float> &samples) const
{
    return blockZeroCrossingRate(samples.data(), samples.size());
}

float VoiceActivityDetector::calculateSpectralFlatness(const std::vector<float> &samples) const
{
    return blockFlatness(samples.data(), samples.size());
}

float VoiceActivityDetector::calculateConfidence(float energyDb, float zcr, float flatness) const
{
    return voiceConfidence(energyDb, zcr, flatness, m_energyThreshold);
}

} // namespace vesk::halvane
