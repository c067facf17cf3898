#pragma once

#include "common/CorrelatedEvent.h"
#include "common/EMFReading.h"
#include "common/TranscriptionResult.h"
#include "common/VoiceDetectionEvent.h"

#include <QObject>
#include <QString>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <vector>

namespace vesk::halvane {

// Pairs EMF spikes with radio-sweep voice detections that happen within the correlation
// window of each other, scores and numbers each pair, attaches a transcription when one
// belongs to it, and keeps the latest events made (without their audio) so that a late
// transcription can still join them.
class EMFCorrelator : public QObject
{
    Q_OBJECT

public:
    static constexpr std::size_t kMaxPending = 100;
    // Events kept in the history; older ones are dropped and can no longer take a
    // transcription. A night of steady correlations must not grow memory.
    static constexpr std::size_t kMaxHistory = 1000;

    explicit EMFCorrelator(QObject *parent = nullptr);

    void setCorrelationWindowMs(std::uint32_t ms) { m_windowMs = ms; }
    std::uint32_t correlationWindowMs() const { return m_windowMs; }
    void setMinEMFDeviation(double mG) { m_minEMFDeviation = mG; }

    // How many events were made since construction or the last reset(); the history keeps
    // only the newest kMaxHistory of them.
    int correlatedEventCount() const { return static_cast<int>(std::min<quint64>(m_eventCount, INT_MAX)); }
    // The retained events, oldest first; their voice events carry no audio snippet.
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
    void remember(const CorrelatedEvent &event);
    double windowSec() const { return m_windowMs / 1000.0; }

    std::uint32_t m_windowMs = 500;
    double m_minEMFDeviation = 2.0;
    std::deque<EMFReading> m_pendingSpikes;
    std::deque<VoiceDetectionEvent> m_pendingVoiceEvents;
    std::deque<TranscriptionResult> m_pendingTranscriptions;
    std::vector<CorrelatedEvent> m_history; // at most kMaxHistory, oldest first
    quint64 m_eventCount = 0;               // events made; the last one's number
};

} // namespace vesk::halvane
