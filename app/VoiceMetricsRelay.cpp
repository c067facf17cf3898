/*
 * Coalesces metrics offered from any thread into at most one signal per frame on the relay's
 * thread: offer stores the newest values under the mutex and queues deliver only when no delivery
 * is active; deliver emits them and starts the single-shot frame timer; onFrameEnd delivers again
 * if newer values arrived, otherwise clears the active flag.
 */
#include "app/VoiceMetricsRelay.h"

#include <QMutexLocker>

namespace vesk::halvane {

VoiceMetricsRelay::VoiceMetricsRelay(QObject *parent) : QObject(parent), m_frame(this)
{
    m_frame.setSingleShot(true);
    m_frame.setInterval(kFrameIntervalMs);
    connect(&m_frame, &QTimer::timeout, this, &VoiceMetricsRelay::onFrameEnd);
}

void VoiceMetricsRelay::offer(float energy, float zcr, float flatness, float confidence)
{
    {
        QMutexLocker lock(&m_mutex);
        m_latest = {energy, zcr, flatness, confidence};
        m_fresh = true;
        // While active, a pending delivery or the frame's end will pick these values up, so no
        // second call is queued.
        if (m_active)
            return;
        m_active = true;
    }
    QMetaObject::invokeMethod(this, &VoiceMetricsRelay::deliver, Qt::QueuedConnection);
}

void VoiceMetricsRelay::deliver()
{
    Metrics metrics;
    {
        QMutexLocker lock(&m_mutex);
        metrics = m_latest;
        m_fresh = false;
    }
    emit metricsUpdated(metrics.energy, metrics.zcr, metrics.flatness, metrics.confidence);
    // Started after the emit, on the relay's thread, which owns the timer.
    m_frame.start();
}

void VoiceMetricsRelay::onFrameEnd()
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_fresh) {
            // Cleared under the lock offer takes, so an offer landing before this check is
            // delivered now and one landing after it queues its own delivery; none is lost.
            m_active = false;
            return;
        }
    }
    deliver();
}

} // namespace vesk::halvane
