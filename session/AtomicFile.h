#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

class QFileDevice;

namespace vesk::halvane {

// Writes all `size` bytes or fails. A short write is followed by one more attempt for the
// rest, so that after a failure the file's errorString() names the system's reason ("No
// space left on device") rather than Qt's "Unknown error" for a partial write.
bool writeFully(QFileDevice &file, const char *data, qint64 size);
inline bool writeFully(QFileDevice &file, const QByteArray &bytes)
{
    return writeFully(file, bytes.constData(), bytes.size());
}

// Replaces a file atomically, and only when every byte reached the disk: the bytes go to a
// temporary file unbuffered, are synced, and only then renamed over the old file. A write
// that fails part-way (a full disk) leaves the previous file as it was, where a plain
// QSaveFile whose last buffered flush fails would still rename a truncated file over it.
class AtomicFile
{
public:
    explicit AtomicFile(const QString &path) : m_file(path) {}
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    bool open();
    // False once any write has failed; later writes are refused.
    bool write(const QByteArray &bytes);
    // Syncs and renames over the target. False leaves the target untouched.
    bool commit();
    void cancel();
    QString errorString() const { return m_error; }

    // One whole file in one call; on failure `error` says why.
    static bool save(const QString &path, const QByteArray &bytes, QString *error);

private:
    bool failWith(const QString &message);

    QSaveFile m_file;
    QString m_error;
    bool m_failed = false;
};

} // namespace vesk::halvane
