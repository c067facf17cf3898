/*
 * Checks a folder before playback: it must be a directory holding session.json, otherwise
 * loadError carries the reason and the call returns false. On success it remembers the folder,
 * marks itself loaded and emits sessionLoaded; whether events.jsonl is present is only logged.
 */
#include "session/SessionPlayer.h"

#include "common/SessionKeys.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace vesk::halvane {

SessionPlayer::SessionPlayer(QObject *parent)
    : QObject(parent)
{
    qDebug().noquote() << "[SessionPlayer] Session player created (Phase 2 — playback pending)";
}

bool SessionPlayer::loadSession(const QString &sessionDir)
{
    if (!QFileInfo(sessionDir).isDir()) {
        emit loadError(QStringLiteral("Session directory does not exist: ") + sessionDir);
        return false;
    }
    const QDir dir(sessionDir);
    const bool hasMetadata = QFileInfo::exists(dir.filePath(sessionfiles::kSessionJson));
    // The event log is optional here and shows only in the log line.
    const bool hasEventLog = QFileInfo::exists(dir.filePath(sessionfiles::kEventLog));
    if (!hasMetadata) {
        emit loadError(QStringLiteral("Missing session.json in ") + sessionDir);
        return false;
    }
    // A failed load returns before this, leaving the previous folder and loaded state as they
    // were.
    m_sessionDir = sessionDir;
    m_loaded = true;
    qDebug().noquote() << "[SessionPlayer] Loaded session from:" << sessionDir << "| events.jsonl:"
                       << (hasEventLog ? "true" : "false");
    emit sessionLoaded(sessionDir);
    return true;
}

} // namespace vesk::halvane
