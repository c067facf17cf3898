#include "audio/OutputRateConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

OutputRateConverter::OutputRateConverter() = default;

OutputRateConverter::~OutputRateConverter()
{
    if (m_state)
        src_delete(m_state);
}

bool OutputRateConverter::configure(unsigned int sourceRate, unsigned int streamRate)
{
    if (m_state) {
        src_delete(m_state);
        m_state = nullptr;
    }
    m_ratio = 1.0;
    if (sourceRate == streamRate)
        return true;
    if (sourceRate == 0 || streamRate == 0)
        return false;
    const double ratio = double(streamRate) / double(sourceRate);
    if (!src_is_valid_ratio(ratio))
        return false;
    int error = 0;
    // The fastest band-limited converter: clean enough for speech from a spirit box, and
    // cheap on the GUI thread.
    m_state = src_new(SRC_SINC_FASTEST, 1, &error);
    if (!m_state)
        return false;
    m_ratio = ratio;
    // Input chunks small enough that one chunk's output always fits the output buffer.
    const double margin = 16.0;
    m_inputChunk = std::clamp<std::size_t>(
        static_cast<std::size_t>((double(kOutputCapacity) - margin) / ratio), 1, kOutputCapacity);
    return true;
}

std::size_t OutputRateConverter::write(const float *data, std::size_t count, AudioRingBuffer &ring)
{
    if (!m_state)
        return ring.write(data, count);

    std::size_t queued = 0;
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = std::min(m_inputChunk, count - done);
        for (std::size_t i = 0; i < n; ++i) {
            const float v = data[done + i];
            // A NaN would stay in the converter's filter memory for good.
            m_input[i] = std::isfinite(v) ? v : 0.0f;
        }
        SRC_DATA block{};
        block.data_in = m_input.data();
        block.input_frames = static_cast<long>(n);
        block.data_out = m_output.data();
        block.output_frames = static_cast<long>(m_output.size());
        block.end_of_input = 0;
        block.src_ratio = m_ratio;
        if (src_process(m_state, &block) != 0)
            break;
        queued += ring.write(m_output.data(), static_cast<std::size_t>(block.output_frames_gen));
        // The chunk is sized so that the converter always takes all of it.
        done += block.input_frames_used > 0 ? static_cast<std::size_t>(block.input_frames_used) : n;
    }
    return queued;
}

} // namespace vesk::halvane
