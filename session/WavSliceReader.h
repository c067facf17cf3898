#pragma once

#include "session/WavLayout.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::halvane {

// Reads stretches of a WAV file (the first channel, as float in [-1, 1]) without loading the
// file: an hour of sweep audio is read a window at a time. Frames before the start or past the
// end of the recording read as silence, so a window may hang over either edge. One reader per
// thread; its byte buffer is bounded by kChunkFrames.
class WavSliceReader
{
public:
    static constexpr std::size_t kChunkFrames = 1 << 16;
    static constexpr qint64 kHeadBytes = 64 * 1024;

    // False with `error` set (a full sentence) when the file cannot be opened or is no WAV we read.
    bool open(const QString &path, QString *error = nullptr);
    bool isOpen() const { return m_file.isOpen(); }
    void close();

    const WavLayout &layout() const { return m_layout; }
    std::uint32_t sampleRate() const { return m_layout.sampleRate; }
    std::int64_t frames() const { return std::int64_t(m_layout.frames()); }
    double durationSeconds() const { return m_layout.sampleRate ? double(frames()) / m_layout.sampleRate : 0.0; }

    // Frames [first, first + count) into `out`, which holds `count` floats. False when the file
    // could not be read; `out` then holds silence where reading failed.
    bool read(std::int64_t first, std::size_t count, float *out);
    // The stored bytes of the frames of [first, first + count) that lie inside the recording,
    // unconverted. False when the file could not be read.
    bool readStored(std::int64_t first, std::size_t count, QByteArray &out);

private:
    QFile m_file;
    WavLayout m_layout;
    std::vector<unsigned char> m_bytes;
};

} // namespace vesk::halvane
