#pragma once

// Noise reduction by spectral subtraction: the hiss of a quiet stretch the listener picked
// (its noise profile, the mean power per frequency bin) is taken off every frame of the
// audio, bin by bin, with a floor so that what is left of the noise stays a soft, even hiss
// rather than warbling tones. Short-time spectra of square-root Hann frames at half overlap,
// whose overlap-add gives the input back exactly where nothing is subtracted.

#include <cstddef>
#include <memory>
#include <vector>

namespace vesk::halvane::dsp {

struct NoiseProfile
{
    std::size_t frameSize = 0;
    std::vector<float> binPower; // frameSize / 2 + 1 values, mean |X|² of the stretch

    bool isValid() const { return frameSize > 0 && binPower.size() == frameSize / 2 + 1; }
};

class SpectralSubtractor
{
public:
    // How far noise-only bins go down: −20 dB.
    static constexpr float kFloor = 0.1f;
    // The profile is subtracted three times over, so that the noise's own ups and downs stay under it.
    static constexpr float kOverSubtraction = 3.0f;

    // About 25 ms or more, a power of two: long enough to resolve a voice's harmonics.
    static std::size_t frameSizeFor(double sampleRate);
    // The mean power spectrum of `count` samples (at least one frame; else invalid).
    static NoiseProfile measure(const float *samples, std::size_t count, double sampleRate);

    SpectralSubtractor();
    ~SpectralSubtractor();
    SpectralSubtractor(const SpectralSubtractor &) = delete;
    SpectralSubtractor &operator=(const SpectralSubtractor &) = delete;

    // Allocates and plans; the state is cleared. False when the profile does not fit the rate.
    bool configure(const NoiseProfile &profile, double sampleRate);
    bool isConfigured() const { return m_frame > 0; }
    // The output lags the input by this many samples.
    std::size_t latency() const { return m_frame; }
    void reset();
    // `out` may be `in`. No allocation.
    void process(const float *in, std::size_t count, float *out);

private:
    struct Fft;
    void processFrame();

    std::unique_ptr<Fft> m_fft;
    std::size_t m_frame = 0;
    std::size_t m_hop = 0;
    std::vector<float> m_window;
    std::vector<float> m_noise;
    std::vector<float> m_input;  // the frame being filled; its last hop is the new part
    std::vector<float> m_sum;    // overlap-add of the frames done
    std::vector<float> m_ready;  // one hop of finished output
    std::vector<float> m_power;  // the frame's power per bin
    std::size_t m_position = 0;  // where the next sample goes in m_input
};

} // namespace vesk::halvane::dsp
