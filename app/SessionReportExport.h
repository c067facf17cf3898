#pragma once

#include "common/RecordedSession.h"
#include "session/ReviewAnnotation.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

namespace vesk::halvane {

// Writes a session's HTML report on a thread of its own, streaming it into the file, so
// that the review window stays responsive and memory stays flat however long the session.
// The file is replaced only when the whole report reached the disk.
class SessionReportExport : public QObject
{
    Q_OBJECT

public:
    explicit SessionReportExport(QObject *parent = nullptr);
    // Stops a running export (its partial file is removed) and waits for it.
    ~SessionReportExport() override;

    // False when an export is already running.
    // `plot` is encoded as PNG on the export's thread too. `verdicts` are the investigator's
    // annotations of the session, as loaded and given since.
    bool start(const QString &path, std::shared_ptr<const RecordedSession> session, const QImage &plot,
               std::vector<ReviewAnnotation> verdicts = {});
    void cancel();
    bool isRunning() const { return m_running; }

signals:
    void progressed(int percent);
    // `message` is the reason when `ok` is false ("Operation canceled" after cancel()).
    void finished(bool ok, const QString &path, const QString &message);

private:
    QThreadPool m_pool; // never the global pool: Qt paints with it
    std::atomic_bool m_cancel{false};
    bool m_running = false;
};

} // namespace vesk::halvane
