/*
 * Holds the splash screen's timed rows and hands them out in order: next compares the caller's
 * elapsed time with the threshold of the row at m_index and, when that row is due, returns its
 * text and moves the index on by one.
 */
#include "app/SplashSequence.h"

#include <array>

namespace vesk::halvane {

namespace {

struct SplashRow
{
    qint64 thresholdMs;
    const char16_t *text;
};

// Thresholds must rise row by row, since next only ever tests the row at m_index.
constexpr std::array<SplashRow, SplashSequence::kMessageCount> kRows{{
    {0, u"Initializing subsystems\u2026"},
    {1500, u"Detecting SDR, EMF, and microphone\u2026"},
    {3000, u"Loading audio + detection pipeline\u2026"},
    {4500, u"Preparing investigation console\u2026"},
    {5600, u"Ready."},
}};

} // namespace

std::optional<QString> SplashSequence::next(qint64 elapsedMs)
{
    // At 3200 ms with m_index 0, three calls return rows 0, 1 and 2, and a fourth returns nothing
    // until 4500; once past the last row, every call returns nothing.
    if (m_index >= kMessageCount || elapsedMs < kRows[m_index].thresholdMs)
        return std::nullopt;
    return text(m_index++);
}

QString SplashSequence::text(int index)
{
    return QString::fromUtf16(kRows.at(index).text);
}

qint64 SplashSequence::thresholdMs(int index)
{
    return kRows.at(index).thresholdMs;
}

} // namespace vesk::halvane
