#pragma once

#include "common/SampleRateConverter.h"
#include "common/VoiceDetectionEvent.h"

#include <QObject>
#include <QVector>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vesk::halvane {

// Decides block by block whether a stream of mono audio sounds like a voice, reports the
// block measures for display and announces a detection, with a two-second 16 kHz snippet
// of the most recent audio, when enough qualifying blocks follow one another.
class VoiceActivityDetector : public QObject
{
    Q_OBJECT

public:
    explicit VoiceActivityDetector(QObject *parent = nullptr);

    void setSampleRate(std::uint32_t hz);
    std::uint32_t sampleRate() const { return m_sampleRate; }
    void setEnergyThreshold(float db) { m_energyThreshold = db; }
    float energyThreshold() const { return m_energyThreshold; }
    void setConfidenceThreshold(float threshold);
    float confidenceThreshold() const { return m_confidenceThreshold; }
    void setMinDurationMs(std::uint32_t ms);
    std::uint32_t minDurationMs() const { return m_minDurationMs; }
    std::uint32_t minBlockCount() const { return m_minBlockCount; }
    void setSnippetDurationMs(std::uint32_t ms);
    // Samples kept at the current input rate; snippets leave converted to 16 kHz.
    std::size_t snippetLength() const { return m_snippetLength; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    void setSource(VoiceSource source) { m_source = source; }
    VoiceSource source() const { return m_source; }

public slots:
    void processAudio(const std::vector<float> &samples, double freqHz, std::uint32_t sampleRate);

signals:
    void voiceDetected(const vesk::halvane::VoiceDetectionEvent &event);
    void metricsUpdated(float energy, float zcr, float flatness, float confidence);

private:
    float calculateEnergyDb(const std::vector<float> &samples) const;
    float calculateZeroCrossingRate(const std::vector<float> &samples) const;
    float calculateSpectralFlatness(const std::vector<float> &samples) const;
    float calculateConfidence(float energyDb, float zcr, float flatness) const;

    void analyse(const std::vector<float> &samples, double freqHz, std::uint32_t sampleRate);
    void adoptSampleRate(std::uint32_t hz);
    void restartConversion();
    void appendToSnippet(const std::vector<float> &samples);
    QVector<float> snippetAt16k();

    std::uint32_t m_sampleRate = 16000;
    float m_energyThreshold = -40.0f;
    float m_confidenceThreshold = 0.5f;
    std::uint32_t m_minDurationMs = 100;
    std::uint32_t m_snippetDurationMs = 2000;
    bool m_enabled = true;
    VoiceSource m_source = VoiceSource::RadioSweep;
    std::deque<float> m_snippet;
    std::size_t m_snippetLength = 32000;
    std::uint32_t m_consecutiveCount = 0;
    // Set directly, not derived from the 100 ms default (which would give 5).
    std::uint32_t m_minBlockCount = 3;
    double m_runningClock = 0.0;
    // Snippets of other rates leave converted to 16 kHz. The newest samples are converted
    // only when an event needs them; more than a buffer's worth means a gap. Every input
    // sample is converted once, so the cost follows the audio, not the number of events.
    SampleRateConverter m_converter;
    std::size_t m_unconverted = 0;
    std::deque<float> m_converted; // the newest snippet's worth at 16 kHz
    std::size_t m_convertedLength = 32000;
    // A block with NaN or infinite samples is analysed from this copy, silenced there;
    // reused so that a faulty source costs no allocation per block.
    std::vector<float> m_cleaned;
    bool m_reportedNonFinite = false;
};

} // namespace vesk::halvane
