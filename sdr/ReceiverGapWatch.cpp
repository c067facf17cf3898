/*
 * Keeps the last sample time in an atomic that reader threads write and a 200 ms timer on the
 * owning thread checks. check opens a gap once the silence reaches silenceMs and closes it when
 * samples come again; stop closes an open gap without them. m_gapOpen and m_returnedMs hand the
 * first return time from samplesArrived to check.
 */
#include "sdr/ReceiverGapWatch.h"

#include <QtDebug>

#include <chrono>

namespace vesk::halvane {

ReceiverGapWatch::ReceiverGapWatch(qint64 silenceMs, QObject *parent) : QObject(parent), m_silenceMs(silenceMs)
{
    m_timer.setInterval(kCheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ReceiverGapWatch::check);
}

qint64 ReceiverGapWatch::steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ReceiverGapWatch::samplesArrived()
{
    const qint64 now = steadyNowMs();
    m_lastSamplesMs.store(now, std::memory_order_relaxed);
    // The compare-exchange keeps only the first return time: later samples find m_returnedMs
    // non-zero and leave it.
    if (m_gapOpen.load(std::memory_order_acquire)) {
        qint64 none = 0;
        m_returnedMs.compare_exchange_strong(none, now);
    }
}

void ReceiverGapWatch::start()
{
    if (m_timer.isActive())
        return;
    // Counting from now keeps a stale last-sample time from opening a gap at the first check.
    m_lastSamplesMs.store(steadyNowMs());
    m_timer.start();
}

void ReceiverGapWatch::stop()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    if (!m_gapOpen.exchange(false))
        return;
    m_returnedMs.store(0);
    qInfo().noquote() << "ReceiverGapWatch: We stopped watching while the receiver sent nothing";
    emit receiverResumed(m_gapSinceMs, steadyNowMs(), false);
}

void ReceiverGapWatch::check()
{
    const qint64 now = steadyNowMs();
    const qint64 last = m_lastSamplesMs.load(std::memory_order_relaxed);
    if (!m_gapOpen.load()) {
        // E.g. silenceMs 2000, last 10000, now 12100: the gap opens, dated 10000.
        if (now - last < m_silenceMs)
            return;
        m_gapSinceMs = last;
        m_returnedMs.store(0);
        m_gapOpen.store(true, std::memory_order_release);
        qWarning().noquote() << "ReceiverGapWatch: We have had no samples from the receiver for" << (now - last)
                             << "ms";
        emit receiverStalled(last);
        return;
    }
    // Samples that came between reading `last` and opening the gap set no return time.
    const qint64 returned = m_returnedMs.load();
    if (returned == 0 && last <= m_gapSinceMs)
        return;
    m_gapOpen.store(false);
    m_returnedMs.store(0);
    // When samples came just before the gap opened, last is later than m_gapSinceMs but no return
    // time is set, so last dates the end.
    const qint64 until = returned != 0 ? returned : last;
    qInfo().noquote() << "ReceiverGapWatch: We have samples from the receiver again after" << (until - m_gapSinceMs)
                      << "ms";
    emit receiverResumed(m_gapSinceMs, until, true);
}

} // namespace vesk::halvane
