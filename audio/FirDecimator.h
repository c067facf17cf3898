#pragma once

// A linear-phase FIR filter that keeps one output in every `factor` inputs. Its history and
// its decimation phase carry over from block to block, so the output is the same however the
// input stream is cut into blocks: nothing is dropped at a block's end and nothing restarts.
// Only the outputs that are kept are computed (the polyphase saving).

#include <complex>
#include <cstddef>
#include <vector>

namespace vesk::halvane::dsp {

template <typename T> // float or std::complex<float>; the taps are real
class FirDecimator
{
public:
    // Inputs taken per call to the inner loop; the history buffer is this plus the filter.
    static constexpr std::size_t kChunk = 4096;

    // Installs a filter (allocates; not for the per-block path). The history is cleared and
    // `phase` inputs count as already taken towards the next output (0 ≤ phase < factor).
    void configure(const std::vector<float> &taps, int factor, int phase = 0);
    // Forgets the history (zeros), keeping the filter and the phase.
    void clearHistory();

    int factor() const { return m_factor; }
    // Inputs taken since the last output.
    int phase() const { return m_phase; }
    // The filter as installed, first tap first.
    std::vector<float> taps() const;
    // Outputs the next `count` inputs will give: ⌊(phase + count) / factor⌋.
    std::size_t outputCount(std::size_t count) const
    {
        return (std::size_t(m_phase) + count) / std::size_t(m_factor);
    }

    // Filters `count` inputs into `out` (room for outputCount(count) values); returns the
    // number written. No allocation.
    std::size_t process(const T *in, std::size_t count, T *out);

private:
    T dotAt(const T *window) const;

    using DotKernel = void (*)(const float *, const float *, std::size_t, float *);

    DotKernel m_dot = nullptr;
    std::vector<float> m_taps;   // reversed and zero-padded to whole vector lanes (doubled for complex)
    std::vector<T> m_buffer;     // history, then the chunk being filtered
    std::size_t m_span = 1;      // padded length in samples
    std::size_t m_tapCount = 1;
    int m_factor = 1;
    int m_phase = 0;
};

extern template class FirDecimator<float>;
extern template class FirDecimator<std::complex<float>>;

} // namespace vesk::halvane::dsp
