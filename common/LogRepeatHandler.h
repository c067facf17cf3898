#pragma once

#include "common/LogRepeatFilter.h"

#include <QtGlobal>

#include <mutex>

namespace vesk::halvane {

// Puts a LogRepeatFilter in front of the message handler that was installed before it, for
// every thread, while it lives; its end writes the repeats not yet written and puts the
// previous handler back. One at a time.
class LogRepeatHandler
{
public:
    explicit LogRepeatHandler(std::int64_t intervalMs = 1000);
    ~LogRepeatHandler();
    LogRepeatHandler(const LogRepeatHandler &) = delete;
    LogRepeatHandler &operator=(const LogRepeatHandler &) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);
    void forward(QtMsgType type, const QMessageLogContext &context, const QString &text);

    std::mutex m_mutex; // one line at a time, in the order they came
    LogRepeatFilter m_filter;
    QtMessageHandler m_previous = nullptr;
};

} // namespace vesk::halvane
