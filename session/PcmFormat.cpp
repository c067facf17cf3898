/*
 * Turns float samples into 16-bit PCM and builds the 44-byte little-endian header of a mono PCM
 * WAV. The header's size fields are clamped to what 32-bit RIFF fields can describe.
 */
#include "session/PcmFormat.h"

#include <cstring>

namespace vesk::halvane {

namespace {

// Little-endian: low byte first, so 0x1234 is written as 0x34, 0x12.
void put16(char *at, std::uint16_t value)
{
    at[0] = static_cast<char>(value & 0xff);
    at[1] = static_cast<char>(value >> 8);
}

void put32(char *at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

void convertToPcm16(const float *in, std::size_t count, std::int16_t *out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = pcm16FromFloat(in[i]);
}

WavSizeFields wavSizeFields(std::uint64_t dataBytes)
{
    WavSizeFields fields;
    fields.clamped = dataBytes > kWavMaxDataBytes;
    // For example, 100 data bytes give dataSize 100 and riffSize 136. Anything above
    // kWavMaxDataBytes is clamped, so riffSize tops out at 4294967295, the largest 32-bit value.
    const std::uint64_t data = fields.clamped ? kWavMaxDataBytes : dataBytes;
    fields.dataSize = static_cast<std::uint32_t>(data);
    fields.riffSize = static_cast<std::uint32_t>(data + 36);
    return fields;
}

std::array<char, kWavHeaderBytes> wavHeader(std::uint32_t sampleRate, std::uint16_t bitsPerSample,
                                            const WavSizeFields &sizes)
{
    std::array<char, kWavHeaderBytes> h{};
    char *p = h.data();
    std::memcpy(p + 0, "RIFF", 4);
    put32(p + 4, sizes.riffSize);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    // The fmt chunk of plain PCM is 16 bytes long.
    put32(p + 16, 16);
    put16(p + 20, 1); // PCM
    put16(p + 22, 1); // mono
    put32(p + 24, sampleRate);
    // Byte rate of one channel: at 44100 Hz and 16 bits this is 44100 * 2 = 88200.
    put32(p + 28, static_cast<std::uint32_t>(sampleRate * bitsPerSample / 8));
    // Block align is one sample's bytes because the header always says mono.
    put16(p + 32, static_cast<std::uint16_t>(bitsPerSample / 8));
    put16(p + 34, bitsPerSample);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, sizes.dataSize);
    return h;
}

} // namespace vesk::halvane
