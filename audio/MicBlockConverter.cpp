#include "audio/MicBlockConverter.h"

namespace vesk::halvane::dsp {

namespace {

// Speech keeps its sibilants: flat to 7 kHz of the 8 kHz band, where the fastest
// converter is already 14 dB down; cheap at microphone rates all the same.
constexpr SampleRateConverter::Quality kQuality = SampleRateConverter::Quality::Medium;

} // namespace

MicBlockConverter::MicBlockConverter(const MicFormat &format)
    : m_format(format)
{
    if (micBytesPerFrame(format) == 0)
        return;
    if (micResamples(format.sampleRate))
        m_converts = m_rate.configure(std::uint32_t(format.sampleRate), std::uint32_t(kMicOutputRate), kQuality);
    else
        m_converts = micPassesThrough(format.sampleRate); // the default converter passes through
}

void MicBlockConverter::convert(const unsigned char *data, std::size_t bytes, std::vector<float> &out)
{
    if (!m_converts || !data)
        return;
    m_mono.resize(micBlockFrameCount(m_format, m_carry, bytes));
    // Called even when no whole frame results: the bytes still join the carried frame.
    const std::size_t frames = convertBlockToMono(m_format, m_carry, data, bytes, m_mono.data());
    m_rate.process(m_mono.data(), frames,
                   [&out](const float *samples, std::size_t n) { out.insert(out.end(), samples, samples + n); });
}

} // namespace vesk::halvane::dsp
