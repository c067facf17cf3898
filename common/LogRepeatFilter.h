#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <cstdint>

namespace vesk::halvane {

// Decides which log lines reach the log when the same line comes again and again (a receiver
// failing every few reads can say the same sentence hundreds of times a second). The first
// occurrence is written as it is; the repeats are counted and written as the line followed by
// "(repeated N times)" at most once per interval, and once more when they stop, so that the
// last occurrence is in the log too and every occurrence is counted in exactly one line.
// Lines that differ pass untouched. It remembers a bounded number of recent lines; the time is
// passed in by the caller.
class LogRepeatFilter
{
public:
    static constexpr int kMaxTracked = 32;

    struct Line
    {
        QtMsgType type = QtInfoMsg;
        QString text;
        bool operator==(const Line &other) const { return type == other.type && text == other.text; }
    };

    explicit LogRepeatFilter(std::int64_t intervalMs = 1000) : m_intervalMs(intervalMs) {}

    // One line logged at nowMs: the lines to write now, in order (none while it is repeating;
    // a summary of another line whose repeats ended may come before it).
    QVector<Line> pass(QtMsgType type, const QString &text, std::int64_t nowMs);
    // The summaries of repeats not yet written, for the end of the program.
    QVector<Line> flush();

    static QString repeatedText(const QString &text, std::uint64_t times);

private:
    struct Tracked
    {
        Line line;
        std::int64_t lastWrittenMs = 0;
        std::int64_t lastSeenMs = 0;
        std::uint64_t unwritten = 0; // occurrences since the last line written for it
    };

    void retire(int index, QVector<Line> &out);

    std::int64_t m_intervalMs;
    QVector<Tracked> m_tracked; // at most kMaxTracked
};

} // namespace vesk::halvane
