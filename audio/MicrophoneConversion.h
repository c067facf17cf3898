#pragma once

// The microphone's arithmetic as plain functions over one block: raw device bytes to mono
// float, and which rates are converted to 16 kHz. No Qt, no allocation: the caller sizes the
// output with the matching length function. MicBlockConverter puts them together with the
// rate converter for MicrophoneInput, its tests, benchmark and fuzz harness.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::halvane::dsp {

// The values match Qt's QAudioFormat::SampleFormat, so the shell converts by value.
enum class MicSampleFormat : int {
    Unknown = 0,
    UInt8 = 1,
    Int16 = 2,
    Int32 = 3,
    Float = 4,
};

struct MicFormat
{
    MicSampleFormat sampleFormat = MicSampleFormat::Unknown;
    int channelCount = 0; // fewer than one is taken as one
    int sampleRate = 0;
};

inline constexpr int kMicOutputRate = 16000;
// PulseAudio and ALSA stop at 32 channels; a format claiming more is not a microphone and
// converts to nothing.
inline constexpr int kMicMaxChannels = 32;
inline constexpr std::size_t kMicMaxFrameBytes = 4 * kMicMaxChannels;
// A slower input would turn every sample into more than sixteen outputs, so one block of a
// misreported format could ask for gigabytes. No microphone runs below this; such a format
// converts to nothing.
inline constexpr int kMicMinInputRate = 1000;
// libsamplerate converts at most 256:1. No microphone runs anywhere near this (768 kHz is the
// most any audio interface offers); a format claiming more converts to nothing.
inline constexpr int kMicMaxInputRate = 256 * kMicOutputRate;

// 1, 2, 4, 4; 0 for a sample format we cannot read.
std::size_t micBytesPerSample(MicSampleFormat format);
// Bytes of one frame (all channels); 0 for a format we cannot read (unknown sample format
// or more than kMicMaxChannels channels).
std::size_t micBytesPerFrame(const MicFormat &format);
// Whole frames in `bytes` bytes; a trailing partial frame does not count.
std::size_t micFrameCount(const MicFormat &format, std::size_t bytes);

// Writes micFrameCount(format, bytes) mono samples, each the mean of its frame's channels:
// UInt8 (v − 128) / 128, Int16 v / 32768, Int32 v · 2^−31, Float as is, in native byte
// order. A trailing partial frame is ignored. Returns the number written.
std::size_t convertToMono(const MicFormat &format, const unsigned char *data, std::size_t bytes,
                          float *out);

// The bytes of a frame cut by a block boundary, kept for the next block: dropping them would
// shift every later sample onto the wrong channel or byte. Never a whole frame.
struct MicFrameCarry
{
    std::array<unsigned char, kMicMaxFrameBytes> bytes{};
    std::size_t count = 0;
};

// Mono samples convertBlockToMono writes for the carried bytes followed by `bytes` bytes.
std::size_t micBlockFrameCount(const MicFormat &format, const MicFrameCarry &carry,
                               std::size_t bytes);
// convertToMono over the carried bytes followed by the block; the bytes of a frame the block
// cuts off are carried to the next call. Returns the number written.
std::size_t convertBlockToMono(const MicFormat &format, MicFrameCarry &carry,
                               const unsigned char *data, std::size_t bytes, float *out);

// True when blocks at `rate` pass through unchanged: 16000 Hz itself, or no rate at all.
bool micPassesThrough(int rate);
// True when `rate` is converted: neither passed through nor outside kMicMinInputRate …
// kMicMaxInputRate.
bool micResamples(int rate);

} // namespace vesk::halvane::dsp
