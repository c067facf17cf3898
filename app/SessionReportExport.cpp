/*
 * Runs SessionReviewReport::write on the single thread of a private pool and sends the bytes into
 * an AtomicFile. The file is committed only when every write succeeded. Progress goes out through
 * `progressed`, emitted on the worker thread. The outcome comes back to the object's own thread as
 * `finished`. m_running blocks overlapping starts, and the atomic m_cancel is the only state the
 * worker reads while it writes.
 */
#include "app/SessionReportExport.h"

#include "app/SessionReviewReport.h"
#include "session/AtomicFile.h"

#include <QBuffer>
#include <QMetaObject>
#include <QtDebug>

namespace vesk::halvane {

SessionReportExport::SessionReportExport(QObject *parent)
    : QObject(parent)
{
    // One thread, so a second task could only queue; start() refuses one anyway while m_running is
    // set.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("SessionReportExport"));
}

SessionReportExport::~SessionReportExport()
{
    // The progress callback sees the flag at its next call and returns false, which ends write();
    // waitForDone then blocks until the task has returned.
    m_cancel = true;
    m_pool.waitForDone();
}

bool SessionReportExport::start(const QString &path, std::shared_ptr<const RecordedSession> session,
                                const QImage &plot, std::vector<ReviewAnnotation> verdicts)
{
    // m_running is cleared only by the queued lambda below, so a second start() is refused until
    // `finished` has been emitted.
    if (m_running || !session)
        return false;
    m_running = true;
    m_cancel = false;
    // Everything is captured by value, so the caller's path, image and verdicts may go away while
    // the task runs; the shared_ptr keeps the session alive.
    m_pool.start([this, path, session = std::move(session), plot, verdicts = std::move(verdicts)] {
        QByteArray plotPng;
        QBuffer buffer(&plotPng);
        buffer.open(QIODevice::WriteOnly);
        plot.save(&buffer, "PNG");
        AtomicFile file(path);
        bool canceled = false;
        // Returning false here stops write(); `progressed` is emitted from the worker thread, so
        // receivers on other threads get it queued.
        const auto progress = [&](int percent) {
            if (m_cancel) {
                canceled = true;
                return false;
            }
            emit progressed(percent);
            return true;
        };
        // Short-circuits: a failed open skips the write, and a failed write skips the commit.
        bool ok = file.open()
                  && SessionReviewReport::write([&](const QByteArray &bytes) { return file.write(bytes); }, *session,
                                                plotPng, progress, verdicts);
        ok = ok && file.commit();
        // Cancellation takes precedence over whatever error the file reports.
        QString message = canceled ? QStringLiteral("Operation canceled") : file.errorString();
        if (!ok)
            file.cancel();
        // Back on the object's own thread: the running flag and the outcome belong there.
        QMetaObject::invokeMethod(
            this,
            [this, ok, path, message] {
                // Cleared before `finished` is emitted, so a handler of `finished` can start a new
                // export at once.
                m_running = false;
                if (ok) {
                    qInfo().noquote() << "SessionReviewWindow: We wrote the report to" << path;
                } else {
                    qWarning().noquote() << "SessionReviewWindow: We could not write the report to" << path
                                         << message;
                }
                emit finished(ok, path, ok ? QString() : message);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void SessionReportExport::cancel()
{
    m_cancel = true;
}

} // namespace vesk::halvane
