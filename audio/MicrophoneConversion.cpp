/*
 * Turns raw device bytes into mono float samples. micBytesPerSample and micBytesPerFrame size a
 * frame, and convertToMono averages each frame's channels. convertBlockToMono keeps the bytes of a
 * frame split between blocks in a MicFrameCarry and completes that frame from the next block. A
 * frame size of 0 marks a format that cannot be read, and the conversions then write nothing.
 * micPassesThrough and micResamples sort rates into those passed unchanged, those converted and,
 * by exclusion, those that give no audio.
 */
#include "audio/MicrophoneConversion.h"

#include <algorithm>
#include <cstring>

namespace vesk::halvane::dsp {

namespace {

template <typename T>
T load(const unsigned char *at)
{
    T value;
    std::memcpy(&value, at, sizeof value); // device bytes carry no alignment promise
    return value;
}

float sampleValue(MicSampleFormat format, const unsigned char *at)
{
    switch (format) {
    case MicSampleFormat::UInt8:
        // 0 maps to −1.0, 128 to 0, and 255 to 127/128.
        return (float(*at) - 128.0f) * 0.0078125f;
    case MicSampleFormat::Int16:
        return float(load<std::int16_t>(at)) / 32768.0f;
    case MicSampleFormat::Int32:
        // Scaled in double, so the value is rounded to float only once; INT32_MIN gives exactly
        // −1.0.
        return float(double(load<std::int32_t>(at)) * (1.0 / 2147483648.0));
    case MicSampleFormat::Float:
        return load<float>(at);
    case MicSampleFormat::Unknown:
        break;
    }
    return 0.0f;
}

int channelsOf(const MicFormat &format)
{
    // A channel count of zero or below is read as one channel.
    return std::max(format.channelCount, 1);
}

} // namespace

std::size_t micBytesPerSample(MicSampleFormat format)
{
    switch (format) {
    case MicSampleFormat::UInt8:
        return 1;
    case MicSampleFormat::Int16:
        return 2;
    case MicSampleFormat::Int32:
    case MicSampleFormat::Float:
        return 4;
    case MicSampleFormat::Unknown:
        break;
    }
    return 0;
}

std::size_t micBytesPerFrame(const MicFormat &format)
{
    // Negative channel counts pass this check and are then read as one channel by channelsOf.
    if (format.channelCount > kMicMaxChannels)
        return 0;
    return micBytesPerSample(format.sampleFormat) * std::size_t(channelsOf(format));
}

std::size_t micFrameCount(const MicFormat &format, std::size_t bytes)
{
    const std::size_t frameBytes = micBytesPerFrame(format);
    return frameBytes == 0 ? 0 : bytes / frameBytes;
}

std::size_t convertToMono(const MicFormat &format, const unsigned char *data, std::size_t bytes,
                          float *out)
{
    const std::size_t frames = micFrameCount(format, bytes);
    const std::size_t perSample = micBytesPerSample(format.sampleFormat);
    const int channels = channelsOf(format);
    const MicSampleFormat sampleFormat = format.sampleFormat;
    for (std::size_t f = 0; f < frames; ++f) {
        const unsigned char *frame = data + f * perSample * std::size_t(channels);
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += sampleValue(sampleFormat, frame + std::size_t(c) * perSample);
        out[f] = sum / float(channels);
    }
    return frames;
}

std::size_t micBlockFrameCount(const MicFormat &format, const MicFrameCarry &carry,
                               std::size_t bytes)
{
    return micFrameCount(format, carry.count + bytes);
}

std::size_t convertBlockToMono(const MicFormat &format, MicFrameCarry &carry,
                               const unsigned char *data, std::size_t bytes, float *out)
{
    const std::size_t frameBytes = micBytesPerFrame(format);
    // A carry as long as a frame can only remain from a larger frame size after a format change.
    // It is dropped and the call repeated; this recurses at most once, since the carry is then
    // empty.
    if (frameBytes == 0 || carry.count >= frameBytes) { // a format change leaves a stale carry
        carry.count = 0;
        return frameBytes == 0 ? 0 : convertBlockToMono(format, carry, data, bytes, out);
    }
    std::size_t written = 0;
    if (carry.count > 0) {
        // Int16 stereo (4-byte frames) with 3 bytes carried and a 10-byte block: 1 byte completes
        // the carried frame, the next 8 bytes give 2 frames, and the last byte is carried. 3
        // samples are written.
        const std::size_t missing = frameBytes - carry.count;
        const std::size_t taken = std::min(missing, bytes);
        std::copy(data, data + taken, carry.bytes.begin() + std::ptrdiff_t(carry.count));
        carry.count += taken;
        data += taken;
        bytes -= taken;
        // The block was too short to complete the frame: all its bytes are now in the carry.
        if (carry.count < frameBytes)
            return 0;
        written = convertToMono(format, carry.bytes.data(), frameBytes, out);
        carry.count = 0;
    }
    const std::size_t frames = convertToMono(format, data, bytes, out + written);
    const std::size_t used = frames * frameBytes;
    // Fewer than frameBytes bytes remain here, so the carry never holds a whole frame.
    carry.count = bytes - used;
    std::copy(data + used, data + bytes, carry.bytes.begin());
    return written + frames;
}

bool micPassesThrough(int rate)
{
    // A rate of zero or below also counts as passing through.
    return rate == kMicOutputRate || rate <= 0;
}

bool micResamples(int rate)
{
    return !micPassesThrough(rate) && rate >= kMicMinInputRate && rate <= kMicMaxInputRate;
}

} // namespace vesk::halvane::dsp
