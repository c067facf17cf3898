/*
 * Turns a RecordedSession into plain summary lines and into a streamed HTML report. summaryLines()
 * counts events by kind, finds the strongest EMF spike and lists up to a fixed number of
 * correlated and multi-sensor events; transcriptionFor() supplies the words heard at a correlated
 * event. write() builds the HTML in a QString buffer and hands it to the sink as UTF-8 whenever
 * about kPiece characters have gathered. The embedded base64 PNG goes to the sink directly. Every
 * text taken from the session passes through escaped() or isolatedCell() first. Progress is
 * counted over two passes through the events.
 */
#include "app/SessionReviewReport.h"

#include "session/EventVerdicts.h"
#include "widgets/OutsideText.h"
#include "widgets/SessionEventModel.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk::halvane {

namespace {

// A session's name in the summary: enough to recognise it, never a page of text.
constexpr int kMaxTitleChars = 200;

// Hours are not wrapped: 3725.4 gives "1:02:05 (3725.4 s)". Negative or non-finite input gives
// 0:00:00 for the clock part, while the seconds in brackets print the value as given, e.g.
// "0:00:00 (-3.0 s)".
QString durationText(double seconds)
{
    const qint64 whole = std::isfinite(seconds) ? qint64(std::max(0.0, seconds)) : 0;
    return QStringLiteral("%1:%2:%3 (%4 s)")
        .arg(whole / 3600)
        .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds, 0, 'f', 1);
}

// Session text for XML: escaped, and without control characters no XML parser accepts.
QString escaped(const QString &text)
{
    // Characters below U+0020 are dropped except newline and tab, so a carriage return disappears.
    // The rest is HTML-escaped.
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() >= 0x20 || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
            clean.append(c);
    }
    return clean.toHtmlEscaped();
}

// A text of the session in the report: escaped, and isolated from the text around it.
QString isolatedCell(const QString &text)
{
    // Bidi controls are removed first, then the text is escaped, and <bdi> keeps its direction
    // from affecting the cells and text around it.
    return QStringLiteral("<bdi>") + escaped(withoutBidiControls(text)) + QStringLiteral("</bdi>");
}

QString sessionTitle(const RecordedSession &session)
{
    // A session without a name is titled by the last component of its folder path.
    return session.name.isEmpty() ? QFileInfo(session.directory).fileName() : session.name;
}

} // namespace

// Uses the event's own text when it has any. Otherwise it takes the non-empty transcription
// nearest in time within kTranscriptionReachSeconds, and on equal distance the earlier one in the
// list wins (strict <). For an event at 10.0 s with transcriptions at 6.0 s and 14.5 s, the
// distances are 4.0 and 4.5, so 6.0 s wins; one at 16.0 s is out of reach. Returns an empty string
// when none fits. at() throws for an out-of-range index.
QString SessionReviewReport::transcriptionFor(const RecordedSession &session, std::size_t index)
{
    const RecordedEvent &event = session.events.at(index);
    if (!event.text.isEmpty())
        return event.text;
    const RecordedEvent *best = nullptr;
    for (const RecordedEvent &other : session.events) {
        if (other.kind != RecordedEventKind::Transcription || other.text.isEmpty()
            || std::abs(other.sessionTime - event.sessionTime) > kTranscriptionReachSeconds)
            continue;
        if (!best || std::abs(other.sessionTime - event.sessionTime) < std::abs(best->sessionTime - event.sessionTime))
            best = &other;
    }
    return best ? best->text : QString();
}

QStringList SessionReviewReport::summaryLines(const RecordedSession &session)
{
    QStringList lines;
    // The title is cut to kMaxTitleChars and bidi-isolated; an invalid start time is described in
    // words, not printed.
    lines << QStringLiteral("Session: %1, started %2")
                 .arg(bidiIsolated(elidedText(sessionTitle(session), kMaxTitleChars)),
                      session.startTime.isValid() ? session.startTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                                  : QStringLiteral("at an unknown time"));
    lines << QStringLiteral("Duration: ") + durationText(session.durationSeconds);
    std::array<int, kRecordedEventKindCount> counts{};
    const RecordedEvent *strongest = nullptr;
    for (const RecordedEvent &event : session.events) {
        // Kinds beyond the array are counted in its last slot. The five labels below take
        // counts[0..4] in the order of the text, so they depend on the numeric values of
        // RecordedEventKind.
        ++counts[std::min(static_cast<std::size_t>(event.kind), kRecordedEventKindCount - 1)];
        // Strict > keeps the first spike when several have the same highest score.
        if (event.kind == RecordedEventKind::EmfSpike && (!strongest || event.score > strongest->score))
            strongest = &event;
    }
    lines << QStringLiteral("Events: %1 voice, %2 transcriptions, %3 EMF spikes, %4 correlated, "
                            "%5 multi-sensor anomalies, %6 EMF readings")
                 .arg(counts[0])
                 .arg(counts[1])
                 .arg(counts[2])
                 .arg(counts[3])
                 .arg(counts[4])
                 .arg(session.emf.size());
    lines << (strongest ? QStringLiteral("Strongest spike: %1 mG at %2 s")
                              .arg(strongest->score, 0, 'f', 1)
                              .arg(strongest->sessionTime, 0, 'f', 2)
                        : QStringLiteral("Strongest spike: none"));
    // `shown` counts every correlated event, but only the first kMaxCorrelatedLines get a line;
    // with 23 of them there are 20 lines and then "… and 3 more correlated events".
    int shown = 0;
    for (std::size_t i = 0; i < session.events.size(); ++i) {
        const RecordedEvent &event = session.events[i];
        if (event.kind != RecordedEventKind::Correlated)
            continue;
        if (++shown > kMaxCorrelatedLines)
            continue;
        const QString heard = transcriptionFor(session, i);
        lines << QStringLiteral("Correlated at %1 s (score %2): %3")
                     .arg(event.sessionTime, 0, 'f', 2)
                     .arg(event.score, 0, 'f', 2)
                     .arg(heard.isEmpty() ? QStringLiteral("no transcription")
                                          : QStringLiteral("\"%1\"").arg(bidiIsolated(heard)));
    }
    if (shown > kMaxCorrelatedLines)
        lines << QStringLiteral("… and %1 more correlated events").arg(shown - kMaxCorrelatedLines);
    shown = 0;
    for (const RecordedEvent &event : session.events) {
        if (event.kind != RecordedEventKind::MultiSensor)
            continue;
        if (++shown > kMaxMultiSensorLines)
            continue;
        lines << QStringLiteral("Multi-sensor anomaly at %1 s (score %2): %3")
                     .arg(event.sessionTime, 0, 'f', 2)
                     .arg(event.score, 0, 'f', 2)
                     .arg(event.text.isEmpty() ? QStringLiteral("no summary") : bidiIsolated(event.text));
    }
    if (shown > kMaxMultiSensorLines)
        lines << QStringLiteral("… and %1 more multi-sensor anomalies").arg(shown - kMaxMultiSensorLines);
    return lines;
}

bool SessionReviewReport::write(const Sink &sink, const RecordedSession &session, const QByteArray &plotPng,
                                const Progress &progress, const std::vector<ReviewAnnotation> &verdicts)
{
    // Text is gathered into pieces of about this many characters before it is written.
    constexpr qsizetype kPiece = 256 * 1024;
    // The extra 4096 characters leave room for the row that pushes the buffer past kPiece before
    // flushIfFull() runs.
    QString piece;
    piece.reserve(kPiece + 4096);
    const auto flush = [&]() {
        const QByteArray bytes = piece.toUtf8();
        piece.clear();
        return sink(bytes);
    };
    // Flushes only once the buffer holds at least kPiece characters; below that it succeeds
    // without writing.
    const auto flushIfFull = [&]() { return piece.size() < kPiece || flush(); };
    // Events are written twice over (table and transcriptions): progress counts both passes.
    const std::size_t total = std::max<std::size_t>(1, 2 * session.events.size());
    std::size_t done = 0;
    int lastPercent = -1;
    const auto report = [&]() {
        // With 3 events total is 6; after 4 steps this gives 400 / 6 = 66. Repeats of the last
        // percent are not sent to `progress`.
        const int percent = int(100 * done / total);
        if (percent == lastPercent || !progress)
            return true;
        lastPercent = percent;
        return progress(percent);
    };
    // The first report sends 0 before anything is written, so a cancel that is already pending
    // stops the report at once.
    if (!report())
        return false;

    // Isolated once and used in both <title> and <h1>.
    const QString title = isolatedCell(sessionTitle(session));
    piece += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>Session review: ")
        + title + QStringLiteral("</title>\n<style>body{font-family:sans-serif;margin:2em;}"
                                 "table{border-collapse:collapse;}td,th{border:1px solid #999;padding:2px 6px;}"
                                 "img{max-width:100%;}</style>\n</head>\n<body>\n<h1>Session review: ")
        + title + QStringLiteral("</h1>\n<ul id=\"summary\">\n");
    // The summary lines isolate the session's own texts already.
    for (const QString &line : summaryLines(session))
        piece += QStringLiteral("<li>") + escaped(line) + QStringLiteral("</li>\n");
    // The buffer ends inside the src attribute and is flushed here, so the base64 bytes that
    // follow land in the right place.
    piece += QStringLiteral("</ul>\n<img id=\"plot\" alt=\"EMF trace and events\" src=\"data:image/png;base64,");
    if (!flush())
        return false;
    // The PNG goes straight to the sink as base64 bytes; it never passes through the QString
    // buffer.
    if (!sink(plotPng.toBase64()))
        return false;
    piece += QStringLiteral("\"/>\n<h2>Events</h2>\n<table id=\"events\">\n<tr>");
    // A default model is built only for its header texts, so the report's columns match the review
    // table's.
    const SessionEventModel headers;
    for (int c = 0; c < SessionEventModel::ColumnCount; ++c)
        piece += QStringLiteral("<th>") + headers.headerData(c, Qt::Horizontal).toString() + QStringLiteral("</th>");
    piece += QStringLiteral("</tr>\n");
    // Holds one optional verdict per event, in the same order as session.events, so index i lines
    // up with the loop below.
    const std::vector<std::optional<Verdict>> eventVerdicts = latestVerdicts(session, verdicts);
    for (std::size_t i = 0; i < session.events.size(); ++i) {
        const RecordedEvent &event = session.events[i];
        piece += QStringLiteral("<tr>");
        for (int c = 0; c < SessionEventModel::ColumnCount; ++c) {
            // The Verdict column comes from the annotations; every other column comes from the
            // model's cell text.
            const QString cell = c != SessionEventModel::Verdict ? SessionEventModel::cellText(event, c)
                                 : eventVerdicts[i]            ? verdictName(*eventVerdicts[i])
                                                               : QString();
            piece += QStringLiteral("<td>") + isolatedCell(cell) + QStringLiteral("</td>");
        }
        piece += QStringLiteral("</tr>\n");
        ++done;
        // Each row may flush the buffer and advances the first half of the progress.
        if (!flushIfFull() || !report())
            return false;
    }
    piece += QStringLiteral("</table>\n<h2>Transcriptions</h2>\n<ul id=\"transcriptions\">\n");
    for (const RecordedEvent &event : session.events) {
        if (event.kind == RecordedEventKind::Transcription && !event.text.isEmpty()) {
            piece += QStringLiteral("<li>%1 s: ").arg(event.sessionTime, 0, 'f', 2) + isolatedCell(event.text)
                + QStringLiteral("</li>\n");
        }
        // Counted for every event, even those that are not transcriptions, so this pass adds
        // exactly events.size() steps and progress reaches 100% exactly.
        ++done;
        if (!flushIfFull() || !report())
            return false;
    }
    piece += QStringLiteral("</ul>\n");
    // The Verdicts heading and table appear only when there is at least one verdict.
    if (!verdicts.empty()) {
        piece += QStringLiteral("<h2>Verdicts</h2>\n<table id=\"verdicts\">\n<tr><th>From</th><th>To</th><th>Verdict</th>"
                                "<th>Event</th><th>Heard</th><th>Note</th></tr>\n");
    }
    for (const ReviewAnnotation &verdict : verdicts) {
        piece += QStringLiteral("<tr class=\"verdict-%1\"><td>%2 s</td><td>%3 s</td>")
                     .arg(verdictLetter(verdict.verdict))
                     .arg(verdict.startSec, 0, 'f', 2)
                     .arg(verdict.endSec, 0, 'f', 2);
        // The Event cell stays empty unless the annotation marks an event.
        piece += QStringLiteral("<td>") + isolatedCell(verdictName(verdict.verdict)) + QStringLiteral("</td><td>")
            + isolatedCell(verdict.marksEvent() ? verdict.eventKind : QString()) + QStringLiteral("</td><td>")
            + isolatedCell(verdict.heard) + QStringLiteral("</td><td style=\"white-space:pre-wrap\">")
            + isolatedCell(verdict.note) + QStringLiteral("</td></tr>\n");
        // Verdict rows can flush the buffer but do not advance progress.
        if (!flushIfFull())
            return false;
    }
    if (!verdicts.empty())
        piece += QStringLiteral("</table>\n");
    piece += QStringLiteral("</body>\n</html>\n");
    if (!flush())
        return false;
    // Sets done to total so the last report is 100, sent only after the final flush succeeded; its
    // return value becomes the result.
    done = total;
    return report();
}

} // namespace vesk::halvane
