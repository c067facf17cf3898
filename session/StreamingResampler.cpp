#include "session/StreamingResampler.h"

#include <samplerate.h>

#include <cmath>

namespace vesk::halvane {

StreamingResampler::~StreamingResampler()
{
    reset();
}

void StreamingResampler::reset()
{
    if (m_state)
        src_delete(m_state);
    m_state = nullptr;
    m_inputRate = 0;
    m_outputRate = 0;
    m_ratio = 1.0;
}

bool StreamingResampler::configure(std::uint32_t inputRate, std::uint32_t outputRate)
{
    reset();
    if (inputRate == 0 || outputRate == 0)
        return false;
    const double ratio = double(outputRate) / double(inputRate);
    if (!src_is_valid_ratio(ratio))
        return false;
    int error = 0;
    // The fastest band-limited converter: a rate change mid-recording is rare, and the
    // recorder runs on the GUI thread.
    m_state = src_new(SRC_SINC_FASTEST, 1, &error);
    if (!m_state)
        return false;
    m_ratio = ratio;
    m_inputRate = inputRate;
    m_outputRate = outputRate;
    return true;
}

const std::vector<float> &StreamingResampler::process(const float *samples, std::size_t count)
{
    m_output.clear();
    if (!m_state || count == 0)
        return m_output;
    if (m_input.size() < count)
        m_input.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        m_input[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f; // a NaN would stay in the filter
    const std::size_t capacity = static_cast<std::size_t>(std::ceil(double(count) * m_ratio)) + 64;
    m_output.resize(capacity);
    std::size_t used = 0;
    std::size_t produced = 0;
    // The converter may take the block in more than one call when it holds samples back.
    while (used < count && produced < capacity) {
        SRC_DATA block{};
        block.data_in = m_input.data() + used;
        block.input_frames = static_cast<long>(count - used);
        block.data_out = m_output.data() + produced;
        block.output_frames = static_cast<long>(capacity - produced);
        block.end_of_input = 0;
        block.src_ratio = m_ratio;
        if (src_process(m_state, &block) != 0)
            break;
        used += static_cast<std::size_t>(block.input_frames_used);
        produced += static_cast<std::size_t>(block.output_frames_gen);
        if (block.input_frames_used == 0 && block.output_frames_gen == 0)
            break;
    }
    m_output.resize(produced);
    return m_output;
}

} // namespace vesk::halvane
