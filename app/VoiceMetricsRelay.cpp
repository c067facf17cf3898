#include "app/VoiceMetricsRelay.h"

#include <QMutexLocker>

namespace vesk::halvane {

VoiceMetricsRelay::VoiceMetricsRelay(QObject *parent) : QObject(parent) {}

void VoiceMetricsRelay::offer(float energy, float zcr, float flatness, float confidence)
{
    {
        QMutexLocker lock(&m_mutex);
        m_latest = {energy, zcr, flatness, confidence};
        if (m_queued)
            return;
        m_queued = true;
    }
    QMetaObject::invokeMethod(this, &VoiceMetricsRelay::deliver, Qt::QueuedConnection);
}

void VoiceMetricsRelay::deliver()
{
    Metrics metrics;
    {
        QMutexLocker lock(&m_mutex);
        metrics = m_latest;
        m_queued = false;
    }
    emit metricsUpdated(metrics.energy, metrics.zcr, metrics.flatness, metrics.confidence);
}

} // namespace vesk::halvane
