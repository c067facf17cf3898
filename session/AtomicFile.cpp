#include "session/AtomicFile.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vesk::halvane {

bool writeFully(QFileDevice &file, const char *data, qint64 size)
{
    qint64 done = 0;
    // The second pass meets the error itself (ENOSPC) and records its text.
    for (int attempt = 0; attempt < 2 && done < size; ++attempt) {
        const qint64 written = file.write(data + done, size - done);
        if (written < 0)
            return false;
        done += written;
    }
    return done == size;
}

bool AtomicFile::open()
{
    m_failed = false;
    m_error.clear();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failWith(m_file.errorString());
    return true;
}

bool AtomicFile::write(const QByteArray &bytes)
{
    if (m_failed || !m_file.isOpen())
        return false;
    if (!writeFully(m_file, bytes))
        return failWith(m_file.errorString());
    return true;
}

bool AtomicFile::commit()
{
    if (m_failed || !m_file.isOpen())
        return false;
    // QSaveFile::commit ignores a failed sync; a file the disk did not take must not replace the old one.
    if (::fdatasync(m_file.handle()) != 0 && errno != EINVAL)
        return failWith(QString::fromLocal8Bit(std::strerror(errno)));
    if (!m_file.commit()) {
        m_failed = true;
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

void AtomicFile::cancel()
{
    if (m_file.isOpen())
        m_file.cancelWriting();
    if (m_file.isOpen())
        m_file.commit(); // with writing cancelled this removes the temporary file
}

bool AtomicFile::failWith(const QString &message)
{
    m_failed = true;
    m_error = message;
    cancel();
    return false;
}

bool AtomicFile::save(const QString &path, const QByteArray &bytes, QString *error)
{
    AtomicFile file(path);
    const bool ok = file.open() && file.write(bytes) && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

} // namespace vesk::halvane
