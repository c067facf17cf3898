/*
 * Opens a WAV file only after checking that it is a regular file, parses its header once into
 * m_layout, and then serves ranges of frames, either decoded to float or as the raw stored bytes.
 * read and readStored do nothing useful until open has succeeded. Each call seeks afresh, so they
 * can be called in any order. Both clamp the requested range to [0, frames()), and read goes
 * through the reused m_bytes buffer at most kChunkFrames frames at a time.
 */
#include "session/WavSliceReader.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk::halvane {

bool WavSliceReader::open(const QString &path, QString *error)
{
    // Closing first means a failed open leaves the reader closed with an empty layout, not still
    // attached to the previous file.
    close();
    const QString name = QFileInfo(path).fileName();
    // A session's files may be replaced after it was read. Opened without blocking, so that a
    // FIFO or a device put in a recording's place cannot hang the reading thread, and refused
    // unless it is a plain file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("We could not open %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("We could not read %1: it is not a regular file").arg(name);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Unbuffered: reads are whole windows or chunks already, and a buffer would copy twice.
    if (!m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("We could not open %1: %2").arg(name, m_file.errorString());
        return false;
    }
    // Only the first kHeadBytes go to the parser, and the file's real size is passed with them.
    const QByteArray head = m_file.read(kHeadBytes);
    if (!parseWavLayout(reinterpret_cast<const unsigned char *>(head.constData()), std::size_t(head.size()),
                        std::uint64_t(m_file.size()), m_layout)) {
        if (error)
            *error = QStringLiteral("We could not read %1: it is not a WAV file we can read").arg(name);
        close();
        return false;
    }
    return true;
}

void WavSliceReader::close()
{
    m_file.close();
    m_layout = WavLayout{};
}

bool WavSliceReader::read(std::int64_t first, std::size_t count, float *out)
{
    // Silence is written first, so frames outside the recording, and any that a failed read leaves
    // unread, stay at zero. Example: first = -100, count = 300, 1000 frames gives from = 0 and to
    // = 200. out[0..99] stay silent, and frames 0..199 land at out[100..299].
    std::fill(out, out + count, 0.0f);
    // An open reader asked for zero frames succeeds; a closed reader returns false with out all
    // silence.
    if (!isOpen() || count == 0)
        return isOpen();
    const std::int64_t total = frames();
    const std::int64_t from = std::clamp<std::int64_t>(first, 0, total);
    const std::int64_t to = std::clamp<std::int64_t>(first + std::int64_t(count), 0, total);
    const std::uint32_t stride = m_layout.bytesPerFrame();
    for (std::int64_t at = from; at < to;) {
        const std::size_t chunk = std::size_t(std::min<std::int64_t>(to - at, std::int64_t(kChunkFrames)));
        m_bytes.resize(chunk * stride);
        if (!m_file.seek(qint64(m_layout.dataOffset + std::uint64_t(at) * stride))
            || m_file.read(reinterpret_cast<char *>(m_bytes.data()), qint64(m_bytes.size())) != qint64(m_bytes.size()))
            return false;
        decodeWavFrames(m_bytes.data(), chunk, m_layout, out + (at - first));
        at += std::int64_t(chunk);
    }
    return true;
}

bool WavSliceReader::readStored(std::int64_t first, std::size_t count, QByteArray &out)
{
    out.clear();
    if (!isOpen())
        return false;
    const std::int64_t from = std::clamp<std::int64_t>(first, 0, frames());
    const std::int64_t to = std::clamp<std::int64_t>(first + std::int64_t(count), 0, frames());
    // Only the part inside the recording is returned: first = -10, count = 20 gives the bytes of
    // 10 frames, starting at frame 0.
    const qint64 bytes = qint64(to - from) * m_layout.bytesPerFrame();
    if (bytes == 0)
        return true;
    if (!m_file.seek(qint64(m_layout.dataOffset + std::uint64_t(from) * m_layout.bytesPerFrame())))
        return false;
    out = m_file.read(bytes);
    return out.size() == bytes;
}

} // namespace vesk::halvane
