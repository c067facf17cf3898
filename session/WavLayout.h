#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::halvane {

// Where the samples of a WAV file are and how they are stored. Files of a recording that was
// killed carry size fields that were never patched; the data then runs to the end of the file.
struct WavLayout
{
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    bool isFloat = false;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0; // whole frames only, never past the end of the file

    std::uint32_t bytesPerFrame() const { return std::uint32_t(channels) * (bitsPerSample / 8u); }
    std::uint64_t frames() const { return bytesPerFrame() ? dataBytes / bytesPerFrame() : 0; }
};

// The layout from the first `size` bytes of a file of `fileSize` bytes. Accepts 16-bit PCM and
// 32-bit float, any channel count up to 8, rates 1000–384000 Hz. No allocation, no Qt.
bool parseWavLayout(const unsigned char *head, std::size_t size, std::uint64_t fileSize, WavLayout &layout);

// The first channel of `frames` whole frames at `data`, as float in [-1, 1].
void decodeWavFrames(const unsigned char *data, std::size_t frames, const WavLayout &layout, float *out);

} // namespace vesk::halvane
