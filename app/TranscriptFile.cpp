/*
 * Builds the text of a saved transcript and the paths it is proposed under: a fixed header, the
 * ISO save time, the model path, a 60-character rule and a blank line, then the transcript with
 * one trailing newline.
 */
#include "app/TranscriptFile.h"

namespace vesk::halvane {

QString transcriptFileText(const QString &transcript, const QString &modelPath, const QDateTime &savedAt)
{
    QString text;
    text += QStringLiteral("VESK-Halvane Investigation Transcript\n");
    text += QStringLiteral("Orrelin\n");
    text += QStringLiteral("Saved: ") + savedAt.toString(Qt::ISODate) + QLatin1Char('\n');
    // An empty model path is written as a placeholder so this header line is never blank.
    text += QStringLiteral("Whisper model: ") + (modelPath.isEmpty() ? QStringLiteral("(none loaded)") : modelPath) +
            QLatin1Char('\n');
    text += QString(60, QLatin1Char('=')) + QLatin1Char('\n');
    text += QLatin1Char('\n');
    text += transcript + QLatin1Char('\n');
    return text;
}

QString sessionsFolder(const QString &homePath)
{
    // Joined with a forward slash, which Qt's file APIs accept on every platform; a homePath
    // ending in a slash gives a doubled one.
    return homePath + QStringLiteral("/VESK-Halvane/sessions");
}

QString defaultTranscriptPath(const QString &homePath, const QDateTime &now)
{
    // Named to the second, so a save at 14:05:09 ends in -140509.txt and two saves within one
    // second propose the same name.
    return sessionsFolder(homePath) + QStringLiteral("/transcript-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".txt");
}

} // namespace vesk::halvane
