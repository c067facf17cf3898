#pragma once

#include <QDateTime>
#include <QString>

namespace vesk::halvane {

// The saved transcript: a short header (title, save time, model) and the transcript view's
// text exactly as shown.
QString transcriptFileText(const QString &transcript, const QString &modelPath, const QDateTime &savedAt);

// Where a transcript is proposed to go: the sessions folder, named by the save time.
QString defaultTranscriptPath(const QString &homePath, const QDateTime &now);

// The folder the session recordings and transcripts live in.
QString sessionsFolder(const QString &homePath);

} // namespace vesk::halvane
