#pragma once

#include "common/RecordedSession.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

template<typename T>
class QFutureWatcher;
class QThreadPool;

namespace vesk::halvane {

// Reads a recorded session folder for review, on a worker thread so the window never waits.
// Damaged or hostile folders load as far as they can: what was left out is listed in the
// result's `skipped`. A folder that is no session at all (missing, no session.json) fails.
class SessionFolderReader : public QObject
{
    Q_OBJECT

public:
    explicit SessionFolderReader(QObject *parent = nullptr);
    ~SessionFolderReader() override;

    // Starts reading `sessionDir`; a read still running is abandoned (its result is dropped).
    void read(const QString &sessionDir);
    bool isReading() const;

    // The same reading, done on the caller's thread. Returns false with `error` set when the
    // folder is no session; otherwise fills `out`.
    static bool readNow(const QString &sessionDir, RecordedSession &out, QString &error);
    // The same, giving up (false, empty error) as soon as `*cancel` turns true.
    static bool readNow(const QString &sessionDir, RecordedSession &out, QString &error,
                        const std::atomic_bool *cancel);

    // The bounds of one reading: longer lines, further events or EMF rows are skipped and
    // reported.
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    static constexpr std::size_t kMaxEvents = 1'000'000;
    static constexpr std::size_t kMaxEmfSamples = 2'000'000; // 55 hours at ten readings a second
    static constexpr qint64 kMaxSummaryBytes = 32 * 1024 * 1024; // each of the JSON files

signals:
    void finished(std::shared_ptr<const vesk::halvane::RecordedSession> session);
    void failed(const QString &error);

private:
    struct Outcome;
    void abandon();
    void onWorkerFinished(QFutureWatcher<Outcome> *watcher);

    // One worker of its own: a read never queues behind transcriptions in the global pool,
    // and an abandoned read has stopped before the next one starts, so only one session is
    // in memory at a time.
    std::unique_ptr<QThreadPool> m_pool;
    QFutureWatcher<Outcome> *m_watcher = nullptr; // the read running now, a child of this
    std::shared_ptr<std::atomic_bool> m_cancel;    // tells that read's worker to stop
};

} // namespace vesk::halvane
