/*
 * Keeps a copy of each Qt log message the process emits while a collector lives. It then passes
 * the message on to the handler that was installed before. lines() and count() read the copy under
 * the mutex, since messages can arrive from any thread.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects every log line of the process while it lives, for checks on what was logged.
class LogCollector
{
public:
    LogCollector()
    {
        s_instance = this;
        m_previous = qInstallMessageHandler(&LogCollector::handle);
    }
    ~LogCollector()
    {
        qInstallMessageHandler(m_previous);
        s_instance = nullptr;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Counts the lines that contain fragment anywhere, case-sensitively, in a snapshot taken
    // through lines().
    int count(const QString &fragment) const { return lines().filter(fragment).size(); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCollector *self = s_instance) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines << message;
        }
        if (s_instance && s_instance->m_previous)
            s_instance->m_previous(type, context, message);
    }

    static inline LogCollector *s_instance = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
