// Feeds arbitrary device bytes, in a format chosen from the first bytes (sample format,
// 0–8 channels, ordinary and odd rates), through the microphone conversion in chunks of
// varying size, with the cut-frame carry and the rate converter kept between chunks, as
// MicrophoneInput does. The mono stage must give the frames its length function promised,
// within −1…1 for integer formats; the carried bytes must stay within a frame; the 16 kHz
// output must stay within the rate ratio, hold back no more than the converter's look-ahead
// and, from integer formats, be finite.
#include "audio/MicBlockConverter.h"

#include <algorithm>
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
    MicBlockConverter converter(format);
    std::vector<float> mono;
    std::vector<float> out;
    std::size_t frames = 0;
    std::size_t at = 0;
    for (unsigned chunk = 0; at < size; ++chunk) {
        const std::size_t want = 1 + (chunkSeed * (chunk + 1) * 37) % 257;
        const std::size_t bytes = std::min(want, size - at);

        // The mono stage on its own, with a carry of its own.
        const std::size_t promised = micBlockFrameCount(format, carry, bytes);
        mono.assign(promised, 0.0f);
        check(convertBlockToMono(format, carry, data + at, bytes, mono.data()) == promised);
        check(frameBytes == 0 ? carry.count == 0 && promised == 0 : carry.count < frameBytes);
        if (format.sampleFormat != MicSampleFormat::Float)
            for (float v : mono)
                check(v >= -1.0f && v <= 1.0f);
        frames += promised;

        // The whole conversion, as MicrophoneInput runs it.
        const std::size_t before = out.size();
        converter.convert(data + at, bytes, out);
        check(out.size() - before <= 16 * promised + 1);
        if (!converter.converts())
            check(out.empty());
        else if (micResamples(format.sampleRate)) {
            const double nominal = double(frames) * kMicOutputRate / format.sampleRate;
            const double lookAhead = 64.0 * std::max(1.0, double(kMicOutputRate) / format.sampleRate);
            check(double(out.size()) <= nominal + 1.0 && double(out.size()) > nominal - lookAhead - 1.0);
            if (format.sampleFormat != MicSampleFormat::Float) // floats may be as large as they like
                for (std::size_t i = before; i < out.size(); ++i)
                    check(std::isfinite(out[i]));
        } else {
            check(out.size() == frames);
        }
        at += bytes;
    }
    return 0;
}
