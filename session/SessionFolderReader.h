#pragma once

#include "session/RecordedSession.h"

#include <QObject>
#include <QString>

#include <memory>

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

signals:
    void finished(std::shared_ptr<const vesk::halvane::RecordedSession> session);
    void failed(const QString &error);
};

} // namespace vesk::halvane
