#pragma once

#include <array>
#include <cstddef>

namespace vesk::halvane {

// 48 kHz to the voice detector's 16 kHz: a 63-tap low-pass (flat to 5 kHz, 70 dB down from
// 9 kHz) evaluated only at every third sample. A tenth of the general converter's cost for the
// sweep's usual rate. Its history and phase carry over between blocks, so any block split
// gives the same output. A value; no allocation.
class VoiceDecimator
{
public:
    static constexpr std::size_t kFactor = 3;
    static constexpr std::size_t kTaps = 63;

    void reset();

    // Converts `count` samples; sink(const float *samples, std::size_t n) receives the output
    // in pieces.
    template <typename Sink>
    void process(const float *samples, std::size_t count, Sink &&sink)
    {
        std::size_t produced = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // The history is kept twice over, so that the newest kTaps samples always lie in
            // one run of memory.
            m_history[m_at] = samples[i];
            m_history[m_at + kTaps] = samples[i];
            m_at = m_at + 1 == kTaps ? 0 : m_at + 1;
            if (++m_phase < kFactor)
                continue;
            m_phase = 0;
            m_output[produced++] = filtered();
            if (produced == m_output.size()) {
                sink(m_output.data(), produced);
                produced = 0;
            }
        }
        if (produced > 0)
            sink(m_output.data(), produced);
    }

private:
    float filtered() const;

    std::array<float, 2 * kTaps> m_history{};
    std::size_t m_at = 0;
    std::size_t m_phase = 0;
    std::array<float, 256> m_output{};
};

} // namespace vesk::halvane
