#pragma once

#include <QMutex>
#include <QObject>

namespace vesk::halvane {

// Carries a detector's per-block metrics from the chain thread to the thread the relay lives
// on, keeping only the newest: a block's metrics offered while an earlier delivery still waits
// replace the earlier ones, so at most one delivery is ever queued however long the receiving
// thread is busy.
class VoiceMetricsRelay : public QObject
{
    Q_OBJECT

public:
    explicit VoiceMetricsRelay(QObject *parent = nullptr);

    // Callable from any thread.
    void offer(float energy, float zcr, float flatness, float confidence);

signals:
    // On the relay's thread, with the newest metrics offered.
    void metricsUpdated(float energy, float zcr, float flatness, float confidence);

private:
    void deliver();

    struct Metrics
    {
        float energy = 0.0f;
        float zcr = 0.0f;
        float flatness = 0.0f;
        float confidence = 0.0f;
    };

    QMutex m_mutex;
    Metrics m_latest;
    bool m_queued = false;
};

} // namespace vesk::halvane
