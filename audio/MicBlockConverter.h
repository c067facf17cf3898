#pragma once

#include "audio/MicrophoneConversion.h"
#include "common/SampleRateConverter.h"

#include <cstddef>
#include <vector>

namespace vesk::halvane::dsp {

// The microphone's whole conversion, one block at a time as the audio server delivers it:
// device bytes to mono (a frame cut by the block boundary waits for its rest), then to
// 16 kHz through a band-limited converter, so that nothing above 8 kHz folds back into the
// speech band. Everything carries over between blocks: any split of the byte stream gives
// the same audio. MicrophoneInput owns one per capture; tests, benchmark and fuzz harness
// drive the same class.
class MicBlockConverter
{
public:
    // Converts nothing until given a format.
    MicBlockConverter() = default;
    explicit MicBlockConverter(const MicFormat &format);

    const MicFormat &format() const { return m_format; }
    // False when blocks of this format give no audio at all: an unknown sample format, more
    // than kMicMaxChannels channels, or a rate outside kMicMinInputRate … kMicMaxInputRate.
    bool converts() const { return m_converts; }

    // Appends the block's audio, mono at 16 kHz, to `out`. Allocates only while the block
    // size grows.
    void convert(const unsigned char *data, std::size_t bytes, std::vector<float> &out);

private:
    MicFormat m_format;
    bool m_converts = false;
    MicFrameCarry m_carry;
    std::vector<float> m_mono;
    SampleRateConverter m_rate;
};

} // namespace vesk::halvane::dsp
