#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace vesk::halvane {

// Converts a running stream from one sample rate to another with libsamplerate, block by
// block, keeping the filter state between blocks so that block edges do not click. The
// output buffer grows to the largest block seen and is reused. Not thread-safe.
class StreamingResampler
{
public:
    StreamingResampler() = default;
    ~StreamingResampler();
    StreamingResampler(const StreamingResampler &) = delete;
    StreamingResampler &operator=(const StreamingResampler &) = delete;

    // Prepares `inputRate` → `outputRate` and forgets earlier input; false for a ratio
    // libsamplerate cannot convert.
    bool configure(std::uint32_t inputRate, std::uint32_t outputRate);
    void reset();
    bool isConfigured() const { return m_state != nullptr; }
    std::uint32_t inputRate() const { return m_inputRate; }
    std::uint32_t outputRate() const { return m_outputRate; }

    // Converts the next `count` input samples; the result is valid until the next call.
    // Non-finite samples count as silence.
    const std::vector<float> &process(const float *samples, std::size_t count);

private:
    SRC_STATE *m_state = nullptr;
    double m_ratio = 1.0;
    std::uint32_t m_inputRate = 0;
    std::uint32_t m_outputRate = 0;
    std::vector<float> m_input;
    std::vector<float> m_output;
};

} // namespace vesk::halvane
