#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vesk::halvane {

inline constexpr std::size_t kWavHeaderBytes = 44;
// The largest data size a 32-bit RIFF size field can describe (the RIFF field adds 36).
inline constexpr std::uint64_t kWavMaxDataBytes = 4294967259ull;

// One float sample as signed 16-bit PCM: clipped symmetrically to ±32767 (never −32768,
// so that a clipped waveform stays symmetric), truncated toward zero, NaN as silence.
inline std::int16_t pcm16FromFloat(float value)
{
    if (std::isnan(value))
        return 0;
    if (value > 1.0f)
        return 32767;
    if (value < -1.0f)
        return -32767;
    return static_cast<std::int16_t>(static_cast<double>(value) * 32767.0);
}

// Converts `count` samples into `out` (which holds at least `count`).
void convertToPcm16(const float *in, std::size_t count, std::int16_t *out);

// The size fields of a finished WAV whose sample data is `dataBytes` long.
struct WavSizeFields
{
    std::uint32_t riffSize = 36;
    std::uint32_t dataSize = 0;
    bool clamped = false; // the data did not fit the 32-bit fields
};
WavSizeFields wavSizeFields(std::uint64_t dataBytes);

// The canonical 44-byte header of mono PCM, little-endian, with the given size fields.
std::array<char, kWavHeaderBytes> wavHeader(std::uint32_t sampleRate, std::uint16_t bitsPerSample,
                                            const WavSizeFields &sizes);

} // namespace vesk::halvane
