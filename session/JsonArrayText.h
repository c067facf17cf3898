#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace vesk::halvane {

// An indented JSON array of objects kept as its text, so that saving a long summary every
// second costs one copy of its bytes instead of serialising every entry again. The text is
// byte for byte what QJsonDocument writes for the same array. At most `maxEntries` entries
// are kept: a night-long recording cannot grow it without bound.
class JsonArrayText
{
public:
    explicit JsonArrayText(int maxEntries = 50000) : m_maxEntries(maxEntries) {}

    void clear();
    // False (and nothing added) once the array is full.
    bool append(const QJsonObject &object);
    int size() const { return m_count; }
    bool isFull() const { return m_count >= m_maxEntries; }

    // Set by every change, cleared by `markSaved`.
    bool isDirty() const { return m_dirty; }
    void markSaved() { m_dirty = false; }

    QByteArray toJson() const;

    // Replaces the file at `path` atomically; on failure `error` says why and the file at
    // `path` is left as it was.
    bool save(const QString &path, QString *error) const;

private:
    int m_maxEntries;
    int m_count = 0;
    bool m_dirty = false;
    QByteArray m_body; // the entries, already indented and joined by ",\n"
};

} // namespace vesk::halvane
