#pragma once

#include <QObject>
#include <QString>

namespace vesk::halvane {

// Opens a recorded session folder: checks that it is one, remembers it and announces it.
// It reads no file contents; playback does not exist yet.
class SessionPlayer : public QObject
{
    Q_OBJECT

public:
    explicit SessionPlayer(QObject *parent = nullptr);

    bool loadSession(const QString &sessionDir);

    bool isLoaded() const { return m_loaded; }
    QString sessionDirectory() const { return m_sessionDir; }

signals:
    void sessionLoaded(const QString &sessionDir);
    void loadError(const QString &error);

private:
    bool m_loaded = false;
    QString m_sessionDir;
};

} // namespace vesk::halvane
