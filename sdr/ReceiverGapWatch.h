#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>

namespace vesk::halvane {

// Notices a receiver that has stopped delivering samples: a driver stuck in a read, a receiver
// that fails every read, a server that went away. While it watches (from start to stop), a
// silence of silenceMs or more opens a gap (receiverStalled), and the first samples after it
// close the gap (receiverResumed). Times are milliseconds on the steady clock (steadyNowMs),
// the clock the session recorder and the correlator pair their records on.
//
// The watch lives on the thread that made it and checks on a timer there; samplesArrived is
// called by whoever reads the samples, on any thread, and costs two atomic operations.
class ReceiverGapWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kDefaultSilenceMs = 2000;
    static constexpr int kCheckIntervalMs = 200;

    explicit ReceiverGapWatch(qint64 silenceMs = kDefaultSilenceMs, QObject *parent = nullptr);

    static qint64 steadyNowMs();

    // Samples arrived now. Safe from any thread.
    void samplesArrived();

    // Watches from now on (the silence is counted from now), or stops watching; a gap open at
    // the stop is closed then, with samplesReturned false.
    void start();
    void stop();
    bool isWatching() const { return m_timer.isActive(); }
    bool isStalled() const { return m_gapOpen.load(); }
    qint64 silenceMs() const { return m_silenceMs; }

signals:
    // Nothing arrived since sinceMs, silenceMs or more ago.
    void receiverStalled(qint64 sinceMs);
    // The gap that began at sinceMs is over at untilMs: samples came again (samplesReturned),
    // or the watch was stopped (the sweep ended) during it.
    void receiverResumed(qint64 sinceMs, qint64 untilMs, bool samplesReturned);

private:
    void check();

    const qint64 m_silenceMs;
    QTimer m_timer;
    std::atomic<qint64> m_lastSamplesMs{0};
    std::atomic<bool> m_gapOpen{false};
    std::atomic<qint64> m_returnedMs{0}; // first samples after the gap opened; 0 while none
    qint64 m_gapSinceMs = 0;
};

} // namespace vesk::halvane
