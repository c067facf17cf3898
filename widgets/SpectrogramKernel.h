#pragma once

#include <array>
#include <cstddef>

namespace vesk::halvane {

// One column of a spectrogram: the power spectrum of a Hann-windowed frame, in dB relative to
// a full-scale sine (a sine of amplitude 1 reads 0 dB in its bin). No Qt; no allocation after
// construction. One kernel per thread: its buffers are its own, the FFTW plan is shared.
class SpectrogramKernel
{
public:
    static constexpr std::size_t kFftSize = 1024;
    static constexpr std::size_t kBins = kFftSize / 2; // bin b is centred on b × rate / kFftSize
    static constexpr float kFloorDb = -160.0f;

    SpectrogramKernel();
    ~SpectrogramKernel();
    SpectrogramKernel(const SpectrogramKernel &) = delete;
    SpectrogramKernel &operator=(const SpectrogramKernel &) = delete;

    // `frame` holds kFftSize samples; `outDb` receives kBins values.
    void column(const float *frame, float *outDb);

private:
    float *m_in = nullptr;
    void *m_out = nullptr; // fftwf_complex[kBins + 1]
    void *m_plan = nullptr; // the shared fftwf_plan
    std::array<float, kFftSize> m_window{};
    float m_scale = 1.0f;
};

} // namespace vesk::halvane
