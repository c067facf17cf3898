#pragma once

#include "audio/AudioRingBuffer.h"

#include <array>
#include <cstddef>

typedef struct SRC_STATE_tag SRC_STATE;

namespace vesk::halvane {

// Converts the producer's audio from the rate it was made at to the rate the output stream
// runs at, on the producer's side of the ring buffer, so that the audio callback stays a
// plain copy. Equal rates pass samples straight through. Storage is fixed at construction:
// writing never allocates. Not thread-safe: the producer's thread only.
class OutputRateConverter
{
public:
    OutputRateConverter();
    ~OutputRateConverter();
    OutputRateConverter(const OutputRateConverter &) = delete;
    OutputRateConverter &operator=(const OutputRateConverter &) = delete;

    // Prepares conversion from `sourceRate` to `streamRate` and forgets earlier input.
    // Returns false (and passes samples through) when the ratio cannot be converted.
    bool configure(unsigned int sourceRate, unsigned int streamRate);
    bool isConverting() const { return m_state != nullptr; }
    double ratio() const { return m_ratio; }

    // Converts `count` samples and queues the result; non-finite samples count as 0.
    // Returns the number of samples queued at the stream rate (fewer when the ring is full).
    std::size_t write(const float *data, std::size_t count, AudioRingBuffer &ring);

private:
    static constexpr std::size_t kOutputCapacity = 4096;

    SRC_STATE *m_state = nullptr;
    double m_ratio = 1.0;
    std::size_t m_inputChunk = 0;
    std::array<float, kOutputCapacity> m_input{};
    std::array<float, kOutputCapacity> m_output{};
};

} // namespace vesk::halvane
