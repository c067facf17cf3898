/*
 * Counts repeats of identical lines, keyed by type and text. It hands back the lines to write,
 * including "(repeated N times)" summaries at most once per interval and when a line's repeats
 * stop.
 */
#include "common/LogRepeatFilter.h"

namespace vesk::halvane {

QString LogRepeatFilter::repeatedText(const QString &text, std::uint64_t times)
{
    return QStringLiteral("%1 (repeated %2 times)").arg(text).arg(times);
}

void LogRepeatFilter::retire(int index, QVector<Line> &out)
{
    const Tracked &tracked = m_tracked.at(index);
    // The summary is written only if there are repeats since the last line written for this entry.
    if (tracked.unwritten > 0)
        out.append({tracked.line.type, repeatedText(tracked.line.text, tracked.unwritten)});
    m_tracked.remove(index);
}

QVector<LogRepeatFilter::Line> LogRepeatFilter::pass(QtMsgType type, const QString &text, std::int64_t nowMs)
{
    QVector<Line> out;
    // Repeats that ended a while ago are summed up before anything newer is written.
    for (int i = m_tracked.size() - 1; i >= 0; --i) {
        if (nowMs - m_tracked.at(i).lastSeenMs >= m_intervalMs)
            retire(i, out);
    }
    for (Tracked &tracked : m_tracked) {
        if (tracked.line.type != type || tracked.line.text != text)
            continue;
        tracked.lastSeenMs = nowMs;
        ++tracked.unwritten;
        // With an interval of 1000, a line first written at 0 and repeated every 100 ms gives
        // "(repeated 10 times)" at 1000.
        if (nowMs - tracked.lastWrittenMs >= m_intervalMs) {
            out.append({type, repeatedText(text, tracked.unwritten)});
            tracked.unwritten = 0;
            tracked.lastWrittenMs = nowMs;
        }
        return out;
    }
    // When the table is full, the least recently seen line is retired first, so its pending count
    // is not lost.
    if (m_tracked.size() >= kMaxTracked) {
        int oldest = 0;
        for (int i = 1; i < m_tracked.size(); ++i) {
            if (m_tracked.at(i).lastSeenMs < m_tracked.at(oldest).lastSeenMs)
                oldest = i;
        }
        retire(oldest, out);
    }
    // A new entry counts its first occurrence as already written.
    m_tracked.append({{type, text}, nowMs, nowMs, 0});
    out.append({type, text});
    return out;
}

QVector<LogRepeatFilter::Line> LogRepeatFilter::flush()
{
    QVector<Line> out;
    while (!m_tracked.isEmpty())
        retire(0, out);
    return out;
}

} // namespace vesk::halvane
