// Feeds arbitrary device bytes, in a format chosen from the first bytes (sample format,
// 0–8 channels, ordinary and odd rates), through the microphone conversion in chunks of
// varying size with the cut-frame carry and the resampler state kept between chunks, as
// MicrophoneInput does. Each chunk's output must have the length its length function
// promised and stay within the rate ratio; the carried bytes and resampler tail must stay
// within a frame and a sample.
#include "audio/MicrophoneConversion.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace vesk::halvane::dsp;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    static const int rates[] = {16000, 48000, 44100, 8000, 22050, 96000, 192000, 11025,
                                0,     -1,    1,     999,  1000,  1001,  7919,   INT_MAX};
    MicFormat format;
    format.sampleFormat = static_cast<MicSampleFormat>(data[0] % 6); // 5: not a format
    format.channelCount = data[1] % 9;
    format.sampleRate = rates[data[2] % 16];
    const unsigned chunkSeed = data[3];
    data += 4;
    size -= 4;

    const std::size_t frameBytes = micBytesPerFrame(format);
    MicFrameCarry carry;
    MicResamplerState state;
    std::vector<float> mono;
    std::vector<float> out;
    std::size_t at = 0;
    for (unsigned chunk = 0; at < size; ++chunk) {
        const std::size_t want = 1 + (chunkSeed * (chunk + 1) * 37) % 257;
        const std::size_t bytes = std::min(want, size - at);

        const std::size_t frames = micBlockFrameCount(format, carry, bytes);
        mono.assign(frames, 0.0f);
        check(convertBlockToMono(format, carry, data + at, bytes, mono.data()) == frames);
        check(frameBytes == 0 ? carry.count == 0 && frames == 0 : carry.count < frameBytes);
        if (format.sampleFormat != MicSampleFormat::Float)
            for (float v : mono)
                check(v >= -1.0f && v <= 1.0f);

        const std::size_t length = resampledLength(state, format.sampleRate, frames);
        check(length <= 16 * frames + 1);
        out.assign(length, 0.0f);
        check(resampleTo16k(state, format.sampleRate, mono.data(), frames, out.data()) == length);
        check(state.pendingCount <= 1);
        if (micResamples(format.sampleRate))
            check(state.phase >= 0 && state.phase < std::int64_t(kMicOutputRate) + format.sampleRate);
        at += bytes;
    }
    return 0;
}
