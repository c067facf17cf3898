/*
 * Runs SessionFolderLoader either on the caller's thread (readNow) or on a private one-thread pool
 * (read), and turns the worker's outcome into a finished or failed signal. Each asynchronous read
 * gets a fresh shared cancel flag and its own QFutureWatcher. Starting another read, or destroying
 * the reader, raises that flag and deletes the watcher, so only the latest read can report. The
 * worker captures only the folder path and the flag, and builds its session in a shared pointer of
 * its own. A cancelled read ends with no session and an empty error, and emits nothing.
 */
#include "session/SessionFolderReader.h"

#include "session/SessionFolderLoader.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace vesk::halvane {

// The worker's result as it crosses back to the reader's thread; a null session with an empty
// error is a cancelled read.
struct SessionFolderReader::Outcome
{
    std::shared_ptr<const RecordedSession> session; // null when the read failed
    QString error;
};

namespace {

SessionFolderLoader::Limits limits()
{
    // The same bounds serve both readNow and the background read.
    return {SessionFolderReader::kMaxLineBytes, SessionFolderReader::kMaxEvents,
            SessionFolderReader::kMaxEmfSamples, SessionFolderReader::kMaxSummaryBytes};
}

} // namespace

SessionFolderReader::SessionFolderReader(QObject *parent)
    : QObject(parent)
    , m_pool(std::make_unique<QThreadPool>())
{
    // With one thread, a new read queues behind an abandoned one until that one next looks at its
    // flag.
    m_pool->setMaxThreadCount(1);
    // Named registration lets the finished signal carry these types across threads.
    qRegisterMetaType<RecordedSession>("vesk::halvane::RecordedSession");
    qRegisterMetaType<std::shared_ptr<const RecordedSession>>(
        "std::shared_ptr<const vesk::halvane::RecordedSession>");
}

SessionFolderReader::~SessionFolderReader()
{
    // The worker looks at the flag every few thousand lines: the pool's wait is short.
    abandon();
    m_pool->waitForDone();
}

bool SessionFolderReader::readNow(const QString &sessionDir, RecordedSession &out, QString &error)
{
    return readNow(sessionDir, out, error, nullptr);
}

bool SessionFolderReader::readNow(const QString &sessionDir, RecordedSession &out, QString &error,
                                  const std::atomic_bool *cancel)
{
    // Cleared first, so that false with an empty error can only mean cancellation.
    error.clear();
    SessionFolderLoader loader(limits(), cancel);
    return loader.load(sessionDir, out, error);
}

void SessionFolderReader::read(const QString &sessionDir)
{
    abandon();
    // Each read has its own flag; the previous worker keeps the flag abandon just raised.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_cancel = cancel;
    // The worker owns everything it touches: an abandoned read stops at its next look at the
    // flag and its result goes nowhere.
    m_watcher = new QFutureWatcher<Outcome>(this);
    QFutureWatcher<Outcome> *watcher = m_watcher;
    // The watcher is captured so that onWorkerFinished can tell a replaced watcher from the
    // current one.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { onWorkerFinished(watcher); });
    // The lambda holds the flag's shared pointer, so the flag outlives the reset of m_cancel in
    // abandon.
    watcher->setFuture(QtConcurrent::run(m_pool.get(), [sessionDir, cancel] {
        Outcome outcome;
        auto session = std::make_shared<RecordedSession>();
        // The session is handed over only on success, so a null session marks failure or
        // cancellation.
        if (readNow(sessionDir, *session, outcome.error, cancel.get()))
            outcome.session = std::move(session);
        return outcome;
    }));
}

bool SessionFolderReader::isReading() const
{
    return m_watcher != nullptr;
}

void SessionFolderReader::abandon()
{
    // Raises the flag of the read now running, if there is one.
    if (m_cancel)
        m_cancel->store(true);
    m_cancel.reset();
    // Deleting the watcher drops its pending finished signal; the task runs out unobserved.
    delete m_watcher;
    m_watcher = nullptr;
}

void SessionFolderReader::onWorkerFinished(QFutureWatcher<Outcome> *watcher)
{
    // A finished signal already queued from a watcher since replaced is ignored.
    if (watcher != m_watcher)
        return;
    const Outcome outcome = watcher->result();
    m_watcher = nullptr;
    m_cancel.reset();
    // deleteLater, because this runs inside the watcher's own finished signal.
    watcher->deleteLater();
    if (outcome.session) {
        qInfo().noquote() << "SessionFolderReader: We read" << outcome.session->directory << "with"
                          << outcome.session->events.size() << "events and" << outcome.session->emf.size()
                          << "EMF rows";
        if (!outcome.session->skipped.isEmpty())
            qWarning().noquote() << "SessionFolderReader:" << outcome.session->skippedSummary();
        emit finished(outcome.session);
    } else if (!outcome.error.isEmpty()) {
        qWarning().noquote() << "SessionFolderReader: We could not read the session:" << outcome.error;
        emit failed(outcome.error);
    }
}

} // namespace vesk::halvane
