#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

namespace vesk::halvane {

// One 16-bit mono WAV file written as it grows. The file is unbuffered, so a failed or
// short write is seen at once and `dataBytes()` is always what really reached the file;
// `patchSizes()` makes the header describe exactly that, so a file cut short by a full
// disk or a killed process still plays up to its last patch.
class WavFileWriter
{
public:
    WavFileWriter() = default;
    WavFileWriter(const WavFileWriter &) = delete;
    WavFileWriter &operator=(const WavFileWriter &) = delete;

    // Creates the file; `newOnly` refuses to replace an existing one. Nothing is written yet.
    bool open(const QString &path, bool newOnly);
    bool isOpen() const { return m_file.isOpen(); }
    bool hasHeader() const { return m_headerWritten; }

    // Writes the header with zero sizes; samples follow it.
    bool writeHeader(std::uint32_t sampleRate, std::uint16_t bitsPerSample = 16);
    std::uint32_t sampleRate() const { return m_sampleRate; }

    // Converts and appends the block in one write call. False on a failed or short write;
    // the file then ends at its last whole sample, so later blocks stay aligned.
    bool appendSamples(const float *samples, std::size_t count);

    // Rewrites the two size fields from what is on disk. `clamped` tells whether the data
    // outgrew the 32-bit fields.
    bool patchSizes(bool *clamped = nullptr);
    // Patches the sizes and closes the file.
    bool finish(bool *clamped = nullptr);

    std::uint64_t dataBytes() const { return m_dataBytes; }
    std::uint64_t samplesWritten() const { return m_dataBytes / 2; }
    // Why the last write failed, kept across the seeks that follow it.
    QString errorString() const;
    QString fileName() const { return m_file.fileName(); }

private:
    bool fail();

    QFile m_file;
    QString m_error;
    std::uint32_t m_sampleRate = 0;
    bool m_headerWritten = false;
    std::uint64_t m_dataBytes = 0;
    std::vector<std::int16_t> m_pcm; // grows to the largest block seen, then stays
};

} // namespace vesk::halvane
