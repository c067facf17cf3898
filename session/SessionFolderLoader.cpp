/*
 * Loads a recorded session folder into a RecordedSession. It reads session.json, the transcription
 * probabilities, the EMF timeline and the event log, and reads correlated_events.json only when
 * the event log held no correlated lines; then it sorts everything and derives the duration and
 * wall-clock times. Files are opened only when they resolve inside the canonical folder and are
 * regular files. Each damaged, over-long, unplaced or over-limit piece is skipped and described in
 * m_skipped, which becomes out.skipped. The call order matters: scores must exist before the event
 * log looks them up, and m_clock must be built and sorted by the timeline before the summary
 * converts meter times.
 */
#include "session/SessionFolderLoader.h"

#include "common/SessionKeys.h"
#include "session/EmfRowParser.h"
#include "session/EventLineParser.h"
#include "session/LineStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vesk::halvane {

namespace {

using namespace sessionfiles;
// session.json larger than this is skipped and reported, not read.
constexpr qint64 kMaxMetadataBytes = 1024 * 1024;
// How often a long file looks at the cancel flag.
constexpr int kCancelCheckLines = 4096;

// Which event a correlated line announces; empty when the line cannot say.
QString correlatedLineKey(const EventLine &line)
{
    // An event number gives a key like "#12". Otherwise timestamp, frequency and score are printed
    // with 17 significant digits, so distinct doubles give distinct keys. A line with neither
    // gives an empty key and is never merged with another.
    if (line.eventNumber > 0)
        return QLatin1Char('#') + QString::number(line.eventNumber);
    if (!line.hasTimestamp)
        return QString();
    return QString::number(line.timestamp, 'g', 17) + QLatin1Char(' ') + QString::number(line.frequencyHz, 'g', 17)
           + QLatin1Char(' ') + QString::number(line.score, 'g', 17);
}

// readTranscriptionScores and readEventLog must build this key the same way, or the probability
// lookup finds nothing.
QString transcriptionKey(double timestamp, const QString &text)
{
    return QString::number(timestamp, 'g', 17) + QLatin1Char('\n') + text;
}

// One recorded "timestamp" → "session_time" rule per file: the first usable line decides
// whether the file carries session times. Files without them (older recordings) are placed
// by their own clock, counted from their first line.
struct TimeAxis
{
    // TimeAxis starts undecided; the first line passed to place sets the rule for the whole file.
    bool decided = false;
    bool carriesSessionTime = false;
    double origin = 0.0;

    // False when the line cannot be placed.
    bool place(bool hasSessionTime, double sessionTime, bool hasTimestamp, double timestamp, double &out)
    {
        // For example, in a file without session times whose first timestamp is 1000.5, a later
        // line at 1003.0 lands at 2.5. A line at 999.0 gives -1.5 and is rejected. If the first
        // line has no timestamp, origin stays 0 and raw timestamps are used.
        if (!decided) {
            decided = true;
            carriesSessionTime = hasSessionTime;
            origin = hasTimestamp ? timestamp : 0.0;
        }
        // Once the file is known to carry session times, a line without one is rejected even if it
        // has a timestamp.
        if (carriesSessionTime) {
            out = sessionTime;
            return hasSessionTime;
        }
        out = timestamp - origin;
        return hasTimestamp && out >= 0.0;
    }
};

} // namespace

SessionFolderLoader::SessionFolderLoader(const Limits &limits, const std::atomic_bool *cancel)
    : m_limits(limits)
    , m_cancel(cancel)
{
}

// Zero or negative counts add nothing; the chosen text's %1 becomes the count.
void SessionFolderLoader::note(qint64 count, const char *singular, const char *plural)
{
    if (count <= 0)
        return;
    m_skipped.append(QString::fromUtf8(count == 1 ? singular : plural).arg(count));
}

// Returns false only when cancelled. A callback returning false stops the read early, but the
// result is still true, so callers treat that as a finished file.
template <typename OnLine>
bool SessionFolderLoader::forEachLine(QFile &file, QByteArrayView header, LineCounts &counts, OnLine &&onLine)
{
    LineStream lines(file, m_limits.maxLineBytes);
    bool first = true;
    int sinceCheck = 0;
    for (LineStream::Result result = lines.next(); result != LineStream::Result::End; result = lines.next()) {
        // Cancellation is checked once every kCancelCheckLines results, skipped lines included, so
        // a long file stops within 4096 lines of the flag being set.
        if (++sinceCheck == kCancelCheckLines) {
            sinceCheck = 0;
            if (cancelled())
                return false;
        }
        // Only the very first result is compared to the header; an empty header skips nothing.
        if (first) {
            first = false;
            if (!header.isEmpty() && lines.line().startsWith(header))
                continue;
        }
        // Over-long lines were already discarded by LineStream; here they are only counted.
        if (result == LineStream::Result::TooLong) {
            ++counts.tooLong;
            continue;
        }
        // The cut-off line is never parsed; only the flag is kept for the report.
        if (result == LineStream::Result::CutOff) {
            // Whatever it holds, its last field may be cut short.
            counts.cutOff = true;
            continue;
        }
        if (!onLine(lines.line()))
            break;
    }
    return true;
}

// Each nonzero count adds one message, e.g. "3 damaged rows of emf_timeline.csv". The row limit is
// reported separately by readTimeline.
void SessionFolderLoader::noteLines(const LineCounts &counts, const QString &fileName, const char *unit,
                                    const char *units)
{
    const auto noun = [&](qint64 count) { return QLatin1String(count == 1 ? unit : units); };
    if (counts.damaged > 0)
        m_skipped.append(QStringLiteral("%1 damaged %2 of %3").arg(counts.damaged).arg(noun(counts.damaged), fileName));
    if (counts.tooLong > 0)
        m_skipped.append(QStringLiteral("%1 over-long %2 of %3").arg(counts.tooLong).arg(noun(counts.tooLong), fileName));
    if (counts.unplaced > 0)
        m_skipped.append(QStringLiteral("%1 %2 of %3 without a session time")
                             .arg(counts.unplaced)
                             .arg(noun(counts.unplaced), fileName));
    if (counts.cutOff)
        m_skipped.append(QStringLiteral("the cut-off last %1 of %2").arg(QLatin1String(unit), fileName));
}

// On true, `file` is open read-only. On false, a reason is recorded, except for a missing file
// when reportMissing is false.
bool SessionFolderLoader::openBounded(const QString &name, QFile &file, bool reportMissing)
{
    file.setFileName(m_dir + QLatin1Char('/') + name);
    const QFileInfo info(file.fileName());
    if (!info.exists()) {
        if (reportMissing)
            m_skipped.append(name + QStringLiteral(" (missing)"));
        return false;
    }
    // A symlink is judged by where it leads: the review reads nothing outside the folder.
    if (!info.canonicalFilePath().startsWith(m_dir + QLatin1Char('/'))) {
        m_skipped.append(name + QStringLiteral(" (outside the session folder)"));
        return false;
    }
    // A FIFO or device named like a session file would block the reader or never end.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        m_skipped.append(name + QStringLiteral(" (unreadable)"));
        return false;
    }
    return true;
}

bool SessionFolderLoader::readSummaryArray(const QString &name, bool reportMissing, QJsonArray &out)
{
    QFile file;
    if (!openBounded(name, file, reportMissing))
        return false;
    // The size is checked before readAll, so an oversized summary never gets loaded into memory.
    if (file.size() > m_limits.maxSummaryBytes) {
        m_skipped.append(name + QStringLiteral(" (too large)"));
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Unparseable JSON and valid JSON that is not an array both count as damaged.
    if (!doc.isArray()) {
        m_skipped.append(name + QStringLiteral(" (damaged)"));
        return false;
    }
    out = doc.array();
    return true;
}

// Only a missing folder or a missing session.json sets `error`. A false return after that means
// cancellation, and `error` is left untouched.
bool SessionFolderLoader::load(const QString &sessionDir, RecordedSession &out, QString &error)
{
    const QFileInfo dirInfo(sessionDir);
    if (!dirInfo.isDir()) {
        error = QStringLiteral("Session directory does not exist: ") + sessionDir;
        return false;
    }
    if (!QFileInfo::exists(sessionDir + QLatin1Char('/') + kSessionJson)) {
        error = QStringLiteral("Missing session.json in ") + sessionDir;
        return false;
    }
    out = RecordedSession();
    // The canonical folder path is the prefix every inside-the-folder check compares against.
    m_dir = dirInfo.canonicalFilePath();
    out.directory = m_dir;

    // Metadata failures are reported but never stop the load.
    readMetadata(out);
    readTranscriptionScores();
    if (!readTimeline(out) || !readEventLog(out))
        return false;
    // The summary is only a fallback: the event log's correlated lines take precedence.
    if (!m_hasCorrelatedLines)
        readCorrelatedSummary(out);
    if (cancelled())
        return false;
    finish(out);
    return true;
}

// An unreadable or missing start time leaves startTime invalid, and finish then sets no wall-clock
// times.
void SessionFolderLoader::readMetadata(RecordedSession &out)
{
    QFile file;
    if (!openBounded(kSessionJson, file, true))
        return;
    if (file.size() > kMaxMetadataBytes) {
        m_skipped.append(kSessionJson + QStringLiteral(" (over 1 MiB)"));
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        m_skipped.append(kSessionJson + QStringLiteral(" (damaged)"));
        return;
    }
    out.metadata = doc.object();
    out.name = out.metadata.value(kName).toString();
    out.startTime = QDateTime::fromString(out.metadata.value(kStartTime).toString(),
                                          Qt::ISODate);
}

void SessionFolderLoader::readTranscriptionScores()
{
    // The event log has each transcription already; this file adds only Whisper's probability.
    QJsonArray entries;
    // A missing transcriptions file is not reported; the scores simply stay 0.
    if (!readSummaryArray(kTranscriptions, false, entries))
        return;
    for (const QJsonValue &entry : std::as_const(entries)) {
        const QJsonObject object = entry.toObject();
        const QJsonValue timestamp = object.value(kTimestamp);
        const QJsonValue probability = object.value(kWhisperProbability);
        // Entries without a numeric timestamp or a finite probability are ignored silently. With
        // duplicate keys, the later entry's probability wins.
        if (timestamp.isDouble() && probability.isDouble() && std::isfinite(probability.toDouble()))
            m_transcriptionScores.insert(
                transcriptionKey(timestamp.toDouble(), object.value(kText).toString()),
                probability.toDouble());
    }
}

bool SessionFolderLoader::readTimeline(RecordedSession &out)
{
    QFile file;
    // A missing timeline is reported but does not fail the load.
    if (!openBounded(kTimeline, file, true))
        return true;
    LineCounts counts;
    TimeAxis axis;
    // The header is recognised as a first line beginning with the timestamp key and a comma.
    const QByteArray header = QByteArray(kTimestamp.data(), kTimestamp.size()) + ',';
    const bool finished = forEachLine(file, header, counts, [&](const QByteArray &line) {
        const std::optional<EmfRow> row = parseEmfRow(std::string_view(line.constData(), std::size_t(line.size())));
        if (!row) {
            ++counts.damaged;
            return true;
        }
        double sessionTime = 0.0;
        // Every parsed row has a meter timestamp, so hasTimestamp is always true here.
        if (!axis.place(row->hasSessionTime, row->sessionTime, true, row->timestamp, sessionTime)) {
            ++counts.unplaced;
            return true;
        }
        // Returning false ends the file at the first row over the limit.
        if (out.emf.size() >= m_limits.maxEmfSamples) {
            counts.beyondLimit = true;
            return false;
        }
        out.emf.push_back(RecordedEmfSample{sessionTime, row->milligauss, row->isSpike});
        // The clock pairs meter time with session time for meterToSession; it is sorted below
        // because lower_bound needs meter-time order.
        m_clock.push_back(ClockPoint{row->timestamp, sessionTime});
        if (row->isSpike) {
            RecordedEvent spike;
            spike.kind = RecordedEventKind::EmfSpike;
            spike.sessionTime = sessionTime;
            spike.score = row->milligauss;
            // Spikes count toward maxEvents. Once the limit is hit, the spike event is dropped but
            // its EMF sample is kept.
            addEvent(out, std::move(spike));
        }
        return true;
    });
    if (!finished)
        return false;
    noteLines(counts, kTimeline, "row", "rows");
    if (counts.beyondLimit)
        m_skipped.append(QStringLiteral("the rows of emf_timeline.csv beyond the first %1")
                             .arg(m_limits.maxEmfSamples));
    std::sort(m_clock.begin(), m_clock.end(),
              [](const ClockPoint &a, const ClockPoint &b) { return a.meterTime < b.meterTime; });
    return true;
}

bool SessionFolderLoader::readEventLog(RecordedSession &out)
{
    QFile file;
    if (!openBounded(kEventLog, file, true))
        return true;
    LineCounts counts;
    TimeAxis axis;
    const bool finished = forEachLine(file, QByteArrayView(), counts, [&](const QByteArray &text) {
        // Blank lines are skipped without being counted as damaged.
        if (text.isEmpty())
            return true;
        std::optional<EventLine> line = parseEventLine(text);
        if (!line) {
            ++counts.damaged;
            return true;
        }
        double sessionTime = 0.0;
        if (!axis.place(line->hasSessionTime, line->sessionTime, line->hasTimestamp, line->timestamp,
                        sessionTime)) {
            ++counts.unplaced;
            return true;
        }
        // Non-marker lines still pass through the time axis, so they can be the line that decides
        // it.
        if (!line->isMarker)
            return true;
        RecordedEvent event;
        event.kind = line->kind;
        event.sessionTime = sessionTime;
        event.frequencyHz = line->frequencyHz;
        event.score = line->score;
        event.text = std::move(line->text);
        // A transcription with no matching probability gets score 0.
        if (event.kind == RecordedEventKind::Transcription && line->hasTimestamp)
            event.score = m_transcriptionScores.value(transcriptionKey(line->timestamp, event.text), 0.0);
        QString correlatedKey;
        if (event.kind == RecordedEventKind::Correlated) {
            // This is set even if the event itself is later dropped, which is enough to suppress
            // the summary file.
            m_hasCorrelatedLines = true;
            correlatedKey = correlatedLineKey(*line);
            const auto known = m_correlatedLines.constFind(correlatedKey);
            // A repeat announcement of a known event only updates its text, so each event appears
            // as one marker.
            if (!correlatedKey.isEmpty() && known != m_correlatedLines.cend()) {
                if (!event.text.isEmpty())
                    out.events[*known].text = event.text;
                return true;
            }
        }
        if (!line->snippetFile.isEmpty()) {
            // Outside or missing snippets are counted, and the event is still kept with an empty
            // snippetPath.
            switch (resolveSnippet(line->snippetFile, event.snippetPath)) {
            case SnippetCheck::Inside:
                break;
            case SnippetCheck::Outside:
                ++m_snippetsOutside;
                break;
            case SnippetCheck::Missing:
                ++m_snippetsMissing;
                break;
            }
        }
        // Once the event limit is reached, the rest of the log is not read.
        if (!addEvent(out, std::move(event)))
            return false;
        // The index is taken right after push_back, before finish sorts the events.
        if (!correlatedKey.isEmpty())
            m_correlatedLines.insert(correlatedKey, out.events.size() - 1);
        return true;
    });
    if (!finished)
        return false;
    noteLines(counts, kEventLog, "line", "lines");
    return true;
}

void SessionFolderLoader::readCorrelatedSummary(RecordedSession &out)
{
    QJsonArray entries;
    if (!readSummaryArray(kCorrelatedEvents, true, entries))
        return;
    qint64 damaged = 0;
    qint64 unplaced = 0;
    // An event announced again with its late transcription is listed twice: one marker,
    // with the text.
    QHash<QString, std::size_t> seen;
    for (const QJsonValue &entry : std::as_const(entries)) {
        const QJsonObject object = entry.toObject();
        const QJsonValue timestamp = object.value(kTimestamp);
        const QJsonValue score = object.value(kCorrelationScore);
        const QJsonValue frequency = object.value(kVoiceFrequencyHz);
        const QJsonValue text = object.value(kTranscriptionText);
        const QJsonValue milligauss = object.value(kEmfMilligauss);
        const QJsonValue delta = object.value(kTimeDeltaMs);
        // A field may be absent; if present it must be a finite number.
        const auto numberOrAbsent = [](const QJsonValue &v) {
            return v.isUndefined() || (v.isDouble() && std::isfinite(v.toDouble()));
        };
        if (!entry.isObject() || !timestamp.isDouble() || !std::isfinite(timestamp.toDouble())
            || !numberOrAbsent(score) || !numberOrAbsent(frequency) || !numberOrAbsent(milligauss)
            || !numberOrAbsent(delta) || !(text.isUndefined() || text.isString())) {
            ++damaged;
            continue;
        }
        // Absent fields read as 0 in the key.
        const QString key = QString::number(timestamp.toDouble(), 'g', 17) + QLatin1Char(' ')
                            + QString::number(frequency.toDouble(), 'g', 17) + QLatin1Char(' ')
                            + QString::number(milligauss.toDouble(), 'g', 17) + QLatin1Char(' ')
                            + QString::number(delta.toDouble(), 'g', 17);
        const auto known = seen.constFind(key);
        if (known != seen.cend()) {
            // The index is bounds-checked because unplaced entries are stored as size_t(-1).
            if (text.isString() && *known < out.events.size())
                out.events[*known].text = text.toString();
            continue;
        }
        // Without a clock, meter times cannot be placed. The key is still remembered so repeats
        // are not counted again.
        if (m_clock.empty()) {
            ++unplaced;
            seen.insert(key, std::size_t(-1));
            continue;
        }
        RecordedEvent event;
        event.kind = RecordedEventKind::Correlated;
        event.sessionTime = meterToSession(timestamp.toDouble());
        event.frequencyHz = frequency.toDouble();
        event.score = score.toDouble();
        event.text = text.toString();
        // At the event limit the remaining entries are skipped.
        if (!addEvent(out, std::move(event)))
            break;
        seen.insert(key, out.events.size() - 1);
    }
    note(damaged, "%1 damaged entry of correlated_events.json", "%1 damaged entries of correlated_events.json");
    note(unplaced, "%1 correlated event without an EMF timeline to place it",
         "%1 correlated events without an EMF timeline to place them");
}

// The maxEvents check is shared by spikes, log events and summary events; the first refusal is
// reported once in finish.
bool SessionFolderLoader::addEvent(RecordedSession &out, RecordedEvent &&event)
{
    if (out.events.size() >= m_limits.maxEvents) {
        m_eventsBeyondLimit = true;
        return false;
    }
    out.events.push_back(std::move(event));
    return true;
}

// "../x.wav" cleans to a path outside the prefix and is refused before any disk access. A path
// that does not exist gives an empty canonical path and reads as Missing. A symlink leading out is
// Outside, and a directory is Missing.
SessionFolderLoader::SnippetCheck SessionFolderLoader::resolveSnippet(const QString &relative,
                                                                      QString &absolute) const
{
    absolute.clear();
    // The recorder writes "audio_snippets/…"; anything absolute or climbing out is refused
    // before the disk is asked, and a symlink is judged by where it leads.
    if (QDir::isAbsolutePath(relative) || relative.contains(QChar(0)))
        return SnippetCheck::Outside;
    const QString inside = m_dir + QLatin1Char('/');
    const QString cleaned = QDir::cleanPath(inside + relative);
    if (!cleaned.startsWith(inside))
        return SnippetCheck::Outside;
    const QFileInfo info(cleaned);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return SnippetCheck::Missing;
    if (!canonical.startsWith(inside))
        return SnippetCheck::Outside;
    if (!QFileInfo(canonical).isFile())
        return SnippetCheck::Missing;
    absolute = canonical;
    return SnippetCheck::Inside;
}

// Precondition: m_clock is non-empty and sorted. For example, with clock points 100→0 and 110→10,
// meter 107 is nearer 110 and maps to 10 - 3 = 7. Meter 200 uses the last point and maps to 100.
// On equal distance the later point is used.
double SessionFolderLoader::meterToSession(double meterTime) const
{
    // The EMF row nearest in meter time carries both clocks; the event sits as far from it
    // on the session axis as it does on the meter's.
    auto after = std::lower_bound(m_clock.begin(), m_clock.end(), meterTime,
                                  [](const ClockPoint &p, double t) { return p.meterTime < t; });
    if (after == m_clock.end()
        || (after != m_clock.begin() && meterTime - (after - 1)->meterTime < after->meterTime - meterTime))
        --after;
    // The result is kept within [0, kLargestSessionSeconds].
    return std::clamp(after->sessionTime + (meterTime - after->meterTime), 0.0, kLargestSessionSeconds);
}

void SessionFolderLoader::finish(RecordedSession &out)
{
    if (m_eventsBeyondLimit)
        m_skipped.append(QStringLiteral("the events beyond the first %1").arg(m_limits.maxEvents));
    note(m_snippetsOutside, "%1 snippet outside the session folder", "%1 snippets outside the session folder");
    note(m_snippetsMissing, "%1 missing snippet file", "%1 missing snippet files");

    const auto byTime = [](const auto &a, const auto &b) { return a.sessionTime < b.sessionTime; };
    // The timeline is normally already in order, so the stable sort runs only when it is not.
    if (!std::is_sorted(out.emf.begin(), out.emf.end(), byTime))
        std::stable_sort(out.emf.begin(), out.emf.end(), byTime);
    // The sort is stable, so events at the same time keep their file order.
    std::stable_sort(out.events.begin(), out.events.end(), byTime);

    // Duration is the later of the last EMF sample and the last event, and 0 when both are empty.
    double duration = out.emf.empty() ? 0.0 : out.emf.back().sessionTime;
    if (!out.events.empty())
        duration = std::max(duration, out.events.back().sessionTime);
    out.durationSeconds = duration;

    if (out.startTime.isValid()) {
        // A fixed offset: the same wall clock as the start, without a zone lookup per event.
        const QDateTime start = out.startTime.toOffsetFromUtc(out.startTime.offsetFromUtc());
        // Each offset is rounded to whole milliseconds: session time 2.5 lands 2500 ms after the
        // start.
        for (RecordedEvent &event : out.events)
            event.wallClock = start.addMSecs(qint64(std::llround(event.sessionTime * 1000.0)));
    }

    QString sweep;
    // The sweep recording passes the same inside-the-folder checks as snippets, and a missing
    // sweep is reported.
    switch (resolveSnippet(kSweepWav, sweep)) {
    case SnippetCheck::Inside:
        out.sweepWavPath = sweep;
        break;
    case SnippetCheck::Outside:
        m_skipped.append(kSweepWav + QStringLiteral(" (outside the session folder)"));
        break;
    case SnippetCheck::Missing:
        m_skipped.append(kSweepWav + QStringLiteral(" (missing)"));
        break;
    }
    out.skipped = m_skipped;
}

} // namespace vesk::halvane
