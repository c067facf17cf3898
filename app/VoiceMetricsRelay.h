#pragma once

#include <QMutex>
#include <QObject>
#include <QTimer>

namespace vesk::halvane {

// Carries a detector's per-block metrics from the chain thread to the thread the relay lives
// on, keeping only the newest, at most once a display frame: metrics offered while a delivery
// waits or within a frame of the last one replace the earlier ones. However long the receiving
// thread is busy, at most one delivery is queued, and an idle one is woken once a frame, not
// once a block.
class VoiceMetricsRelay : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFrameIntervalMs = 33;

    explicit VoiceMetricsRelay(QObject *parent = nullptr);

    // Callable from any thread.
    void offer(float energy, float zcr, float flatness, float confidence);

signals:
    // On the relay's thread, with the newest metrics offered.
    void metricsUpdated(float energy, float zcr, float flatness, float confidence);

private:
    void deliver();
    void onFrameEnd();

    struct Metrics
    {
        float energy = 0.0f;
        float zcr = 0.0f;
        float flatness = 0.0f;
        float confidence = 0.0f;
    };

    QMutex m_mutex;
    Metrics m_latest;
    bool m_fresh = false;  // offered since the last delivery
    bool m_active = false; // a delivery is queued or its frame has not ended
    QTimer m_frame;        // the relay's thread only
};

} // namespace vesk::halvane
