#pragma once

#include <QString>
#include <optional>

namespace vesk::halvane {

// The timed splash messages. Each pass of the splash loop asks for at most one message,
// so a late pass catches up one row at a time and no message is ever skipped.
class SplashSequence
{
public:
    static constexpr qint64 kDurationMs = 6000;
    static constexpr int kMessageCount = 5;

    // The message to show on a pass at elapsedMs, if one is due; advances past it.
    std::optional<QString> next(qint64 elapsedMs);
    bool isRunning(qint64 elapsedMs) const { return elapsedMs <= kDurationMs - 1; }

    static QString text(int index);
    static qint64 thresholdMs(int index);

private:
    int m_index = 0;
};

} // namespace vesk::halvane
