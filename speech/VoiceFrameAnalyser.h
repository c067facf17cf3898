#pragma once

#include <array>
#include <cstddef>

namespace vesk::halvane {

// What one 25 ms frame of 16 kHz audio looks like to the voice detector. A voice is a
// periodic sound (the vocal folds) at a speaking pitch whose energy is spread over many
// harmonics shaped by the mouth; a tone, a chord or a carrier puts its energy into a few
// spectral lines, and noise is not periodic at all.
struct VoiceFrameFeatures
{
    float energyDb = -120.0f;   // RMS, full scale 1.0 = 0 dB
    float zcr = 0.0f;           // zero crossings per sample at 16 kHz
    float periodicity = 0.0f;   // normalised autocorrelation at the pitch period, 0..1
    float pitchHz = 0.0f;       // 0 when no period between 75 and 400 Hz stands out, or it is
                                // a harmonic of a tone above or of a chord's fundamental below
    float lineShare = 1.0f;     // share of the 80-4000 Hz energy above the noise floor in the
                                // strongest spectral line
    float threeLineShare = 1.0f; // ... in the three strongest lines
    float spectralFlatness = 1.0f; // geometric over arithmetic mean of the power spectrum, 0..1
    float highShare = 0.0f;     // share of the 80-4000 Hz energy above 1 kHz
    float flux = 0.0f;          // spectral change from the frame before on the same step, 0..1
    float peakEnergyShare = 0.0f; // share of the energy in the loudest tenth of the samples
};

// Computes VoiceFrameFeatures for frames of kFrameLength samples at kRate. Holds its work
// buffers and the previous frame's spectrum (for the flux): a value, no allocation after
// construction. FFTW's plan is made once per process and shared.
class VoiceFrameAnalyser
{
public:
    static constexpr std::size_t kRate = 16000;
    static constexpr std::size_t kFrameLength = 400; // 25 ms: two periods of a 80 Hz voice
    static constexpr std::size_t kFftLength = 512;
    static constexpr std::size_t kBins = kFftLength / 2 + 1;
    static constexpr std::size_t kMaxLag = kRate / 75; // the longest period looked for: 75 Hz

    VoiceFrameAnalyser();

    // Analyses kFrameLength samples.
    VoiceFrameFeatures analyse(const float *frame);
    // The next frame starts a new programme (a new step): no flux against the last one.
    void forgetPrevious() { m_havePrevious = false; }

private:
    void periodicityOf(const float *frame, VoiceFrameFeatures &features) const;
    // Whether the period found at `lag` is that of a sound outside the voice range: a multiple
    // of a shorter period (a higher tone), or half of a longer one (a chord's low fundamental).
    static bool fundamentalAbove(const std::array<float, kMaxLag + 2> &r, std::size_t lag);
    static bool fundamentalBelow(const std::array<float, kFrameLength> &x, std::size_t lag);
    // YIN's periodicity of x at `lag`, over `window` samples from x's start.
    static float yinAt(const std::array<float, kFrameLength> &x, std::size_t lag, std::size_t window);
    void spectrumOf(const float *frame, VoiceFrameFeatures &features);
    void peakShareOf(const float *frame, VoiceFrameFeatures &features);

    std::array<float, kFftLength> m_windowed{};
    std::array<float, kFrameLength> m_squares{};
    std::array<float, 2 * kBins> m_spectrum{}; // interleaved complex
    std::array<float, kBins> m_power{};
    std::array<float, kBins> m_sorted{}; // for the noise floor
    std::array<float, kBins> m_previousMagnitude{};
    bool m_havePrevious = false;
};

} // namespace vesk::halvane
