#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <vector>

// Collects every log line (from any thread) while it lives, so tests can check the exact
// wording the engines write. Only one may exist at a time.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    LogCapture()
    {
        s_current.store(this);
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current.store(nullptr);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // A deep copy: the caller reads it while other threads keep logging.
    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    QStringList texts() const
    {
        QStringList out;
        for (const Line &line : lines())
            out.append(line.text);
        return out;
    }
    bool contains(QtMsgType type, const QString &text) const
    {
        for (const Line &line : lines())
            if (line.type == type && line.text == text)
                return true;
        return false;
    }
    bool containsPrefix(QtMsgType type, const QString &prefix) const
    {
        for (const Line &line : lines())
            if (line.type == type && line.text.startsWith(prefix))
                return true;
        return false;
    }
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const Line &line : lines())
            n += line.text.startsWith(prefix) ? 1 : 0;
        return n;
    }
    int countContaining(const QString &fragment) const
    {
        int n = 0;
        for (const Line &line : lines())
            n += line.text.contains(fragment) ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        LogCapture *self = s_current.load();
        if (!self)
            return;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // A sweep spinning on a closed device warns on every step; keep memory bounded.
        if (self->m_lines.size() < 200000)
            self->m_lines.push_back({type, text});
    }

    static inline std::atomic<LogCapture *> s_current{nullptr};
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex; // a pthread mutex, so ThreadSanitizer sees it
    std::vector<Line> m_lines;
};
