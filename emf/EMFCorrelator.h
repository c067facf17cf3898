#pragma once

#include "emf/CorrelatedEvent.h"
#include "emf/EMFReading.h"
#include "speech/TranscriptionResult.h"
#include "speech/VoiceDetectionEvent.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <vector>

namespace vesk::halvane {

// Pairs EMF spikes with radio-sweep voice detections that happen within the correlation
// window of each other, scores and numbers each pair, attaches a transcription when one
// belongs to it, and keeps every event made.
class EMFCorrelator : public QObject
{
    Q_OBJECT

public:
    static constexpr std::size_t kMaxPending = 100;

    explicit EMFCorrelator(QObject *parent = nullptr);

    void setCorrelationWindowMs(std::uint32_t ms) { m_windowMs = ms; }
    std::uint32_t correlationWindowMs() const { return m_windowMs; }
    void setMinEMFDeviation(double mG) { m_minEMFDeviation = mG; }

    int correlatedEventCount() const { return static_cast<int>(m_history.size()); }
    const std::vector<CorrelatedEvent> &eventHistory() const { return m_history; }
    void reset();

    float calculateCorrelationScore(const EMFReading &spike, const VoiceDetectionEvent &voice) const;

signals:
    void correlatedEventDetected(const vesk::halvane::CorrelatedEvent &event);
    void statusUpdated(const QString &status);

public slots:
    void onEMFSpike(const vesk::halvane::EMFReading &reading);
    void onEMFReading(const vesk::halvane::EMFReading &reading);
    void onVoiceDetected(const vesk::halvane::VoiceDetectionEvent &event);
    void onTranscriptionReady(const vesk::halvane::TranscriptionResult &result);

private:
    void checkCorrelation();
    void purgeExpiredEvents();
    void announce(const EMFReading &spike, const VoiceDetectionEvent &voice);
    double windowSec() const { return m_windowMs / 1000.0; }

    std::uint32_t m_windowMs = 500;
    double m_minEMFDeviation = 2.0;
    std::deque<EMFReading> m_pendingSpikes;
    std::deque<VoiceDetectionEvent> m_pendingVoiceEvents;
    std::deque<TranscriptionResult> m_pendingTranscriptions;
    std::vector<CorrelatedEvent> m_history;
};

} // namespace vesk::halvane
