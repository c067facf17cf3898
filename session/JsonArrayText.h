#pragma once

#include <QByteArray>
#include <QList>
#include <QJsonObject>
#include <QString>

#include <memory>

class QFile;

namespace vesk::halvane {

// An indented JSON array of objects kept as its text, byte for byte what QJsonDocument
// writes for the same array. At most `maxEntries` entries are kept: a night-long recording
// cannot grow it without bound.
//
// Saving it again and again costs only what was added since the last save, however long
// the array has grown: the file is written whole once (atomically), and from then on only
// the new entries are written over its closing bracket, followed by a new one. The file is
// valid JSON before and after every save; a save that fails part-way (a full disk) is cut
// back to the entries saved before, and if even that fails the next save writes the file
// whole again.
class JsonArrayText
{
public:
    static constexpr int kDefaultMaxEntries = 50000;

    explicit JsonArrayText(int maxEntries = kDefaultMaxEntries);
    ~JsonArrayText();
    JsonArrayText(const JsonArrayText &) = delete;
    JsonArrayText &operator=(const JsonArrayText &) = delete;

    // Forgets the entries and the file saved to.
    void clear();
    // False (and nothing added) once the array is full.
    bool append(const QJsonObject &object);
    // Puts `object` in place of the entry at `index` (false when there is none). An entry
    // already saved makes the next save write the file whole.
    bool replace(int index, const QJsonObject &object);
    int size() const { return m_count; }
    int maxEntries() const { return m_maxEntries; }
    bool isFull() const { return m_count >= m_maxEntries; }

    // Set by every change, cleared by `markSaved`.
    bool isDirty() const { return m_dirty; }
    void markSaved() { m_dirty = false; }

    QByteArray toJson() const;

    // Brings the file at `path` up to date; on failure `error` says why and the file holds
    // the entries of an earlier save. Appends to the file when it is the one saved to last
    // and unchanged since; otherwise replaces it atomically.
    bool save(const QString &path, QString *error);
    // Lets go of the file saved to (a finished recording's folder must not stay open); the
    // next save writes the file whole.
    void releaseFile() { forgetFile(); }

    // How the last successful save reached the disk, for tests and benchmarks.
    enum class SaveKind { None, Whole, Appended, Unchanged };
    SaveKind lastSaveKind() const { return m_lastSaveKind; }

private:
    bool saveWhole(const QString &path, QString *error);
    bool appendToFile(QString *error);
    qint64 savedFileSize() const;
    QByteArray closing(qint64 bodyBytes) const;
    void forgetFile();

    int m_maxEntries;
    int m_count = 0;
    bool m_dirty = false;
    QByteArray m_body; // the entries, already indented and joined by ",\n"
    QList<qsizetype> m_entryStarts; // where each entry begins in the body

    // The file as the last save left it: its entries are the first `m_savedBodyBytes` bytes
    // of the body. Open only while it is known to hold exactly that.
    std::unique_ptr<QFile> m_file;
    QString m_path;
    qint64 m_savedBodyBytes = 0;
    SaveKind m_lastSaveKind = SaveKind::None;
};

} // namespace vesk::halvane
