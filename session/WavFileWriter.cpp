/*
 * Writes a 16-bit WAV that grows while it is written. open creates the file, and writeHeader puts
 * a header with zero sizes first. appendSamples converts float blocks to PCM and counts only the
 * bytes that reached the disk. patchSizes rewrites the two size fields from that count and returns
 * to the end of the file. fail keeps the file's error text, because the seeks that follow a
 * failure clear it.
 */
#include "session/WavFileWriter.h"

#include "session/AtomicFile.h"
#include "session/PcmFormat.h"

namespace vesk::halvane {

bool WavFileWriter::open(const QString &path, bool newOnly)
{
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(path);
    m_headerWritten = false;
    m_dataBytes = 0;
    m_sampleRate = 0;
    m_error.clear();
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    // NewOnly makes the open fail when the file exists; Truncate empties an existing one.
    mode |= newOnly ? QIODevice::NewOnly : QIODevice::Truncate;
    // fail() always returns false, so this yields the open result and also records why an open
    // failed.
    return m_file.open(mode) || fail();
}

bool WavFileWriter::writeHeader(std::uint32_t sampleRate, std::uint16_t bitsPerSample)
{
    if (!m_file.isOpen())
        return false;
    m_sampleRate = sampleRate;
    const auto header = wavHeader(sampleRate, bitsPerSample, WavSizeFields{0, 0, false});
    if (writeFully(m_file, header.data(), qint64(header.size()))) {
        m_headerWritten = true;
        return true;
    }
    fail();
    // No half header: the next attempt starts the file afresh.
    m_file.resize(0);
    m_file.seek(0);
    return false;
}

bool WavFileWriter::appendSamples(const float *samples, std::size_t count)
{
    if (!m_file.isOpen() || count == 0)
        return m_file.isOpen();
    if (m_pcm.size() < count)
        m_pcm.resize(count);
    convertToPcm16(samples, count, m_pcm.data());
    // Two bytes per sample, so a block of 1600 samples is 3200 bytes.
    const qint64 wanted = qint64(count * sizeof(std::int16_t));
    const qint64 before = m_file.pos();
    if (writeFully(m_file, reinterpret_cast<const char *>(m_pcm.data()), wanted)) {
        m_dataBytes += std::uint64_t(wanted);
        return true;
    }
    fail(); // before the seek, which clears the file's error
    // Counts a short write. If the first block of 3200 bytes stops after 1501, m_dataBytes becomes
    // 1501. The mask then cuts it to 1500, and the seek puts the next write straight after the
    // last whole sample.
    const qint64 written = m_file.pos() - before;
    if (written > 0)
        m_dataBytes += std::uint64_t(written);
    // Drop a half sample so that whatever is written next starts on a sample boundary.
    m_dataBytes &= ~std::uint64_t(1);
    m_file.seek(qint64(kWavHeaderBytes + m_dataBytes));
    return false;
}

bool WavFileWriter::patchSizes(bool *clamped)
{
    if (!m_file.isOpen() || !m_headerWritten)
        return false;
    const WavSizeFields sizes = wavSizeFields(m_dataBytes);
    if (clamped)
        *clamped = sizes.clamped;
    const auto header = wavHeader(m_sampleRate, 16, sizes);
    const qint64 end = m_file.pos();
    // Only the RIFF size at byte 4 and the data size at byte 40 are rewritten. The second field is
    // tried even when the first one failed.
    bool ok = m_file.seek(4) && writeFully(m_file, header.data() + 4, 4);
    if (!ok)
        fail();
    const bool second = m_file.seek(40) && writeFully(m_file, header.data() + 40, 4);
    if (!second)
        fail();
    ok = ok && second;
    // Returning to the old end lets the next appendSamples continue where the data stopped.
    return m_file.seek(end) && ok;
}

bool WavFileWriter::fail()
{
    const QString reason = m_file.errorString();
    // An empty error text does not overwrite a reason already kept.
    if (!reason.isEmpty())
        m_error = reason;
    return false;
}

QString WavFileWriter::errorString() const
{
    return m_error.isEmpty() ? m_file.errorString() : m_error;
}

bool WavFileWriter::finish(bool *clamped)
{
    const bool ok = patchSizes(clamped);
    // The file is closed even when the final patch failed.
    m_file.close();
    return ok;
}

} // namespace vesk::halvane
