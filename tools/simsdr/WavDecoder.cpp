/*
 * Turns file bytes into a SpeechClip of mono float samples. decodeWav walks the RIFF chunks from
 * byte 12 and keeps the format chunk's fields until a data chunk arrives, then converts the first
 * channel of each frame. decodeRaw reads the whole buffer as 16-bit little-endian samples at
 * kRawRate. Both report failure through fail, which sets the optional error text and returns an
 * empty clip.
 */
#include "tools/simsdr/WavDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vesk::halvane::simsdr {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Builds the value from bytes, least significant first, whatever the host byte order.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

SpeechClip fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return {};
}

float pcm16(const unsigned char* p)
{
    // Scales by 1/32768, so -32768 maps to -1.0 and 32767 to just under 1.0.
    return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
}

float float32(const unsigned char* p)
{
    const std::uint32_t bits = le32(p);
    float value = 0.0f;
    // Copying the bits reinterprets them without an aliasing cast.
    std::memcpy(&value, &bits, sizeof value);
    // A NaN or Inf in a file would poison the levelling: it counts as silence.
    return std::isfinite(value) ? value : 0.0f;
}

} // namespace

SpeechClip WavDecoder::decodeWav(const unsigned char* data, std::size_t size, std::string* error)
{
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(error, "not a WAV file (no RIFF/WAVE header)");
    std::uint16_t format = 0;
    unsigned channels = 0;
    unsigned bits = 0;
    double rate = 0.0;
    bool haveFormat = false;
    std::size_t pos = 12;
    // The test is a difference so it cannot wrap, and pos never passes size because each advance
    // is checked below.
    while (size - pos >= 8) {
        const unsigned char* chunk = data + pos;
        // A declared length past the end is cut to the bytes that remain. For example, a data
        // chunk claiming 0xFFFFFFFF bytes at pos 36 of a 1000-byte file keeps 956.
        const std::size_t length = std::min<std::size_t>(le32(chunk + 4), size - pos - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16)
                return fail(error, "its format chunk is too short");
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            if (format == kFormatExtensible) {
                if (length < 40)
                    return fail(error, "its extensible format chunk is too short");
                format = le16(chunk + 8 + 24); // the sub-format GUID starts with the format code
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return fail(error, "its data comes before its format");
            const bool isPcm16 = format == kFormatPcm && bits == 16;
            const bool isFloat = format == kFormatFloat && bits == 32;
            if (!isPcm16 && !isFloat)
                return fail(error, "its samples are not 16-bit PCM or 32-bit float (format " + std::to_string(format)
                                       + ", " + std::to_string(bits) + " bits)");
            if (channels == 0)
                return fail(error, "it has no channels");
            if (!(rate >= kMinRate && rate <= kMaxRate))
                return fail(error, "its sample rate " + std::to_string(static_cast<long long>(rate))
                                       + " Hz is outside 1000-384000 Hz");
            // Frames are read at this stride and only their first sample is kept. Stereo 16-bit
            // gives 4 bytes a frame.
            const std::size_t frameBytes = std::size_t(channels) * (bits / 8u);
            // A trailing partial frame is dropped.
            const std::size_t frames = length / frameBytes;
            if (frames == 0)
                return fail(error, "it holds no samples");
            SpeechClip clip;
            clip.sampleRate = rate;
            clip.samples.resize(frames);
            const unsigned char* first = chunk + 8;
            for (std::size_t i = 0; i < frames; ++i)
                clip.samples[i] = isPcm16 ? pcm16(first + i * frameBytes) : float32(first + i * frameBytes);
            clip.spokenSamples = frames;
            return clip;
        }
        // RIFF pads odd-length chunks to an even size, so a 5-byte chunk advances 14 bytes.
        const std::size_t advance = 8 + length + (length & 1u);
        // A chunk that ends past the buffer stops the walk, which leads to the missing-chunk
        // error.
        if (advance > size - pos)
            break;
        pos += advance;
    }
    return fail(error, haveFormat ? "it has no data chunk" : "it has no format chunk");
}

SpeechClip WavDecoder::decodeRaw(const unsigned char* data, std::size_t size, std::string* error)
{
    // An odd trailing byte is ignored, and a null buffer counts as empty.
    const std::size_t frames = data ? size / 2 : 0;
    if (frames == 0)
        return fail(error, "it holds no samples");
    SpeechClip clip;
    clip.sampleRate = kRawRate;
    clip.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        clip.samples[i] = pcm16(data + 2 * i);
    clip.spokenSamples = frames;
    return clip;
}

} // namespace vesk::halvane::simsdr
