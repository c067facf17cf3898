#include "emf/EMFCorrelator.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

namespace vesk::halvane {

// Spikes, voice events and transcriptions are matched, scored and expired on their
// `steadyTimeSec`, the one clock both producers share. Their own `timestamp`s count from
// different origins (the meter connection, audio processed by the detector) and drift
// apart while no sweep runs, so they never decide a pairing; an event's `timestamp` is the
// pair's midpoint told on the meter connection's clock, and `timeDeltaMs` the real gap.

namespace {

template <typename T>
void appendCapped(std::deque<T> &queue, const T &item)
{
    queue.push_back(item);
    while (queue.size() > EMFCorrelator::kMaxPending)
        queue.pop_front();
}

template <typename T>
void dropExpired(std::deque<T> &queue, double maxAgeSec)
{
    while (queue.size() > 1 && queue.back().steadyTimeSec - queue.front().steadyTimeSec > maxAgeSec)
        queue.pop_front();
}

float clampUnit(float value)
{
    return std::clamp(value, 0.0f, 1.0f);
}

} // namespace

EMFCorrelator::EMFCorrelator(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<CorrelatedEvent>();
    qInfo().noquote() << "EMFCorrelator: We initialized the multi-sensor correlation engine";
}

void EMFCorrelator::reset()
{
    m_pendingSpikes.clear();
    m_pendingVoiceEvents.clear();
    m_pendingTranscriptions.clear();
    m_history.clear();
    m_eventCount = 0;
    qInfo().noquote() << "EMFCorrelator: We reset the correlator state for a new session";
}

float EMFCorrelator::calculateCorrelationScore(const EMFReading &spike, const VoiceDetectionEvent &voice) const
{
    const double delta = std::abs(spike.steadyTimeSec - voice.steadyTimeSec);
    const double window = windowSec();
    const float timeScore =
        window > 0.0 ? clampUnit(static_cast<float>(1.0 - delta / window)) : (delta == 0.0 ? 1.0f : 0.0f);
    const float emfScore =
        clampUnit(static_cast<float>(spike.emfMilligauss) / (static_cast<float>(m_minEMFDeviation) * 5.0f));
    return clampUnit(0.4f * timeScore + 0.3f * emfScore + 0.3f * voice.confidence);
}

void EMFCorrelator::onEMFSpike(const EMFReading &reading)
{
    appendCapped(m_pendingSpikes, reading);
    checkCorrelation();
}

void EMFCorrelator::onEMFReading(const EMFReading &)
{
    purgeExpiredEvents();
}

void EMFCorrelator::onVoiceDetected(const VoiceDetectionEvent &event)
{
    appendCapped(m_pendingVoiceEvents, event);
    checkCorrelation();
}

void EMFCorrelator::onTranscriptionReady(const TranscriptionResult &result)
{
    if (result.source == VoiceSource::Investigator)
        return;
    appendCapped(m_pendingTranscriptions, result);

    const double reach = 2.0 * windowSec();
    for (auto it = m_history.rbegin(); it != m_history.rend(); ++it) {
        if (it->hasTranscription || !(std::abs(it->steadyTimeSec - result.steadyTimeSec) <= reach))
            continue;
        it->transcription = result;
        it->hasTranscription = true;
        const CorrelatedEvent updated = *it;
        qInfo() << "EMFCorrelator: We attached transcription to correlated event:" << result.text;
        emit correlatedEventDetected(updated);
        break;
    }
    // The result stays pending: a later correlation near it may take it as well.
}

void EMFCorrelator::checkCorrelation()
{
    const double window = windowSec();
    std::size_t i = 0;
    while (i < m_pendingSpikes.size()) {
        const double spikeTime = m_pendingSpikes[i].steadyTimeSec;
        const auto voiceIt =
            std::find_if(m_pendingVoiceEvents.begin(), m_pendingVoiceEvents.end(), [&](const VoiceDetectionEvent &v) {
                return std::abs(spikeTime - v.steadyTimeSec) <= window; // NaN never matches
            });
        if (voiceIt == m_pendingVoiceEvents.end()) {
            ++i;
            continue;
        }
        // Taken out before the announcement, so a receiver that feeds the correlator
        // again cannot pair them a second time.
        const EMFReading spike = m_pendingSpikes[i];
        const VoiceDetectionEvent voice = *voiceIt;
        m_pendingVoiceEvents.erase(voiceIt);
        m_pendingSpikes.erase(m_pendingSpikes.begin() + static_cast<std::ptrdiff_t>(i));
        announce(spike, voice);
    }
    purgeExpiredEvents();
}

void EMFCorrelator::announce(const EMFReading &spike, const VoiceDetectionEvent &voice)
{
    const double offset = voice.steadyTimeSec - spike.steadyTimeSec;
    CorrelatedEvent event;
    event.timestamp = spike.timestamp + offset * 0.5;
    event.emfReading = spike;
    event.voiceEvent = voice;
    event.timeDeltaMs = std::abs(offset) * 1000.0;
    event.correlationScore = calculateCorrelationScore(spike, voice);
    event.steadyTimeSec = spike.steadyTimeSec + offset * 0.5;

    const double reach = 2.0 * windowSec();
    const auto transcriptionIt =
        std::find_if(m_pendingTranscriptions.begin(), m_pendingTranscriptions.end(), [&](const TranscriptionResult &t) {
            return std::abs(t.steadyTimeSec - event.steadyTimeSec) <= reach;
        });
    if (transcriptionIt != m_pendingTranscriptions.end()) {
        event.transcription = *transcriptionIt;
        event.hasTranscription = true;
        m_pendingTranscriptions.erase(transcriptionIt);
    }

    event.eventNumber = ++m_eventCount;
    remember(event);
    QString message = QStringLiteral("CORRELATED EVENT #%1: EMF=%2mG + Voice@%3MHz (delta=%4ms, score=%5)")
                          .arg(event.eventNumber)
                          .arg(spike.emfMilligauss, 0, 'f', 2)
                          .arg(voice.freqHz / 1e6, 0, 'f', 3)
                          .arg(event.timeDeltaMs, 0, 'f', 1)
                          .arg(static_cast<double>(event.correlationScore), 0, 'f', 3);
    if (event.hasTranscription)
        message += QStringLiteral(" TEXT: \"%1\"").arg(event.transcription.text);

    qInfo() << "EMFCorrelator:" << message;
    emit correlatedEventDetected(event);
    emit statusUpdated(message);
}

void EMFCorrelator::remember(const CorrelatedEvent &event)
{
    // The snippet (seconds of audio) went out with the first announcement; the history keeps
    // only what a late transcription and the session record need.
    if (m_history.size() >= kMaxHistory)
        m_history.erase(m_history.begin());
    m_history.push_back(event);
    m_history.back().voiceEvent.audioSnippet = QVector<float>();
}

void EMFCorrelator::purgeExpiredEvents()
{
    const double maxAge = 2.0 * windowSec();
    dropExpired(m_pendingSpikes, maxAge);
    dropExpired(m_pendingVoiceEvents, maxAge);
    dropExpired(m_pendingTranscriptions, maxAge);
}

} // namespace vesk::halvane
