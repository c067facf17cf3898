/*
 * Reads a WAV file's layout from its first bytes and decodes its frames. parseWavLayout checks the
 * RIFF/WAVE preamble, then walks the chunks. It takes the format from "fmt " and stops at "data",
 * which must come after "fmt ". Only 16-bit PCM or 32-bit float, with 1 to 8 channels and 1000 to
 * 384000 Hz, passes. decodeWavFrames turns frames of a layout found this way into floats in [-1,
 * 1].
 */
#include "session/WavLayout.h"

#include <cmath>
#include <cstring>

namespace vesk::halvane {

namespace {

std::uint32_t le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace

bool parseWavLayout(const unsigned char *head, std::size_t size, std::uint64_t fileSize, WavLayout &layout)
{
    layout = WavLayout{};
    // A head longer than the file it claims to come from is rejected.
    if (!head || size < 12 || fileSize < size || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const unsigned char *chunk = head + pos;
        const std::uint32_t chunkSize = le32(chunk + 4);
        const std::size_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The format fields must lie inside the bytes read, or the file is refused.
            if (chunkSize < 16 || body + 16 > size)
                return false;
            const std::uint16_t format = le16(head + body);
            layout.channels = le16(head + body + 2);
            layout.sampleRate = le32(head + body + 4);
            layout.bitsPerSample = le16(head + body + 14);
            layout.isFloat = format == 3;
            const bool pcm16 = format == 1 && layout.bitsPerSample == 16;
            const bool float32 = format == 3 && layout.bitsPerSample == 32;
            if (!(pcm16 || float32) || layout.channels == 0 || layout.channels > 8 || layout.sampleRate < 1000
                || layout.sampleRate > 384000)
                return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return false;
            layout.dataOffset = body;
            // body is at most size, and size at most fileSize, so this subtraction cannot wrap.
            const std::uint64_t available = fileSize - body;
            // An unpatched header says 0 (or too much): the data is whatever reached the file.
            std::uint64_t bytes = chunkSize == 0 || chunkSize > available ? available : chunkSize;
            // Trims to whole frames: with 4-byte frames, 1003 available bytes give 1000.
            bytes -= bytes % layout.bytesPerFrame();
            layout.dataBytes = bytes;
            return true;
        }
        // Chunks are padded to an even size.
        const std::uint64_t next = std::uint64_t(body) + chunkSize + (chunkSize & 1u);
        // A chunk running past the bytes read means the data chunk cannot be located, so the parse
        // fails.
        if (next > size)
            return false;
        pos = static_cast<std::size_t>(next);
    }
    // The bytes read ended before any data chunk.
    return false;
}

void decodeWavFrames(const unsigned char *data, std::size_t frames, const WavLayout &layout, float *out)
{
    const std::size_t stride = layout.bytesPerFrame();
    for (std::size_t i = 0; i < frames; ++i) {
        const unsigned char *frame = data + i * stride;
        float value;
        // Each frame yields only its first channel's sample, read from the start of the frame.
        if (layout.isFloat) {
            std::uint32_t bits = le32(frame);
            std::memcpy(&value, &bits, sizeof value);
            // A NaN or infinite float becomes silence; other values are clamped to [-1, 1].
            value = std::isfinite(value) ? std::fmax(-1.0f, std::fmin(1.0f, value)) : 0.0f;
        } else {
            // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
            value = static_cast<float>(static_cast<std::int16_t>(le16(frame))) / 32768.0f;
        }
        out[i] = value;
    }
}

} // namespace vesk::halvane
