#pragma once

#include "common/RecordedSession.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <atomic>
#include <cstddef>
#include <vector>

class QFile;
class QJsonArray;

namespace vesk::halvane {

// The synchronous work of SessionFolderReader: reads the files of one session folder into a
// RecordedSession, counting what it skips. One instance per reading.
class SessionFolderLoader
{
public:
    struct Limits
    {
        qsizetype maxLineBytes;
        std::size_t maxEvents;
        std::size_t maxEmfSamples;
        qint64 maxSummaryBytes;
    };

    SessionFolderLoader(const Limits &limits, const std::atomic_bool *cancel);

    // False with `error` set when the folder is no session, false with an empty error when
    // cancelled.
    bool load(const QString &sessionDir, RecordedSession &out, QString &error);

private:
    // Where a meter-clock time sits on the session axis, from one EMF row.
    struct ClockPoint
    {
        double meterTime;
        double sessionTime;
    };
    enum class SnippetCheck { Inside, Outside, Missing };

    // What one line file left out, by kind.
    struct LineCounts
    {
        qint64 damaged = 0;
        qint64 tooLong = 0;
        qint64 unplaced = 0;
        bool cutOff = false;
        bool beyondLimit = false;
    };

    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    void note(qint64 count, const char *singular, const char *plural);
    // Reads a line file within the line bound and hands every whole line to `onLine`, which
    // returns false to stop. Over-long lines and a cut-off last line are counted instead; a
    // first line starting with `header` is dropped. Looks at the cancel flag every few
    // thousand lines; false when cancelled.
    template <typename OnLine>
    bool forEachLine(QFile &file, QByteArrayView header, LineCounts &counts, OnLine &&onLine);
    // The skipped-list phrases for a line file's counts; `unit` is "row" or "line".
    void noteLines(const LineCounts &counts, const QString &fileName, const char *unit, const char *units);
    bool openBounded(const QString &name, QFile &file, bool reportMissing);
    // A summary file holding one JSON array, read whole within the size limit.
    bool readSummaryArray(const QString &name, bool reportMissing, QJsonArray &out);
    void readMetadata(RecordedSession &out);
    void readTranscriptionScores();
    bool readTimeline(RecordedSession &out);
    bool readEventLog(RecordedSession &out);
    void readCorrelatedSummary(RecordedSession &out);
    bool addEvent(RecordedSession &out, RecordedEvent &&event);
    SnippetCheck resolveSnippet(const QString &relative, QString &absolute) const;
    double meterToSession(double meterTime) const;
    void finish(RecordedSession &out);

    Limits m_limits;
    const std::atomic_bool *m_cancel;
    QString m_dir; // canonical, without a trailing separator
    std::vector<ClockPoint> m_clock;
    QHash<QString, double> m_transcriptionScores; // timestamp and text → whisper probability
    bool m_hasCorrelatedLines = false;
    // Correlated lines by the event they announce (its number, or else its time, frequency
    // and score): a re-announcement adds its text to the first marker.
    QHash<QString, std::size_t> m_correlatedLines;
    bool m_eventsBeyondLimit = false;
    qint64 m_snippetsOutside = 0;
    qint64 m_snippetsMissing = 0;
    QStringList m_skipped;
};

} // namespace vesk::halvane
