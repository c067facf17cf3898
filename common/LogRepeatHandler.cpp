/*
 * Installs a process-wide Qt message handler that sends each line through a LogRepeatFilter under
 * a mutex. It forwards what the filter lets through to the handler that was installed before. A
 * static atomic pointer links the plain handler function to the live instance.
 */
#include "common/LogRepeatHandler.h"

#include <atomic>
#include <chrono>

namespace vesk::halvane {

namespace {

std::atomic<LogRepeatHandler *> s_current{nullptr};

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

LogRepeatHandler::LogRepeatHandler(std::int64_t intervalMs) : m_filter(intervalMs)
{
    // The pointer is set before installing, so the first line after installation already finds the
    // instance.
    s_current.store(this);
    m_previous = qInstallMessageHandler(&LogRepeatHandler::handle);
}

LogRepeatHandler::~LogRepeatHandler()
{
    // The previous handler is put back first, so lines logged during the flush bypass this
    // handler.
    qInstallMessageHandler(m_previous);
    s_current.store(nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Summaries written at the end have no source location, so they get an empty context.
    const QMessageLogContext context;
    for (const LogRepeatFilter::Line &line : m_filter.flush())
        forward(line.type, context, line.text);
}

void LogRepeatHandler::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    LogRepeatHandler *self = s_current.load();
    if (!self)
        return;
    // Fatal messages skip the filter and the lock, so they are never held back or counted.
    if (type == QtFatalMsg) {
        self->forward(type, context, text);
        return;
    }
    std::lock_guard<std::mutex> lock(self->m_mutex);
    for (const LogRepeatFilter::Line &line : self->m_filter.pass(type, text, steadyMs()))
        self->forward(line.type, context, line.text);
}

void LogRepeatHandler::forward(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Qt 6 hands back its default handler when none was installed: never null.
    if (m_previous)
        m_previous(type, context, text);
}

} // namespace vesk::halvane
