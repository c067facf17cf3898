#pragma once

// The listening bench's signal path over one chosen stretch of a recording: read forwards or
// backwards (and round again when looping), noise reduction, voice band, level, then the
// change of speed. Block in, block out, no Qt: the review player's worker, the tests and the
// benchmark drive it alike.
//
// The original and the cleaned audio run side by side with the same delay, so that the A/B
// switch changes what is heard without a jump in time; the switch fades over a few
// milliseconds so that it does not click.

#include "audio/ListeningSettings.h"
#include "audio/SpectralSubtractor.h"
#include "audio/VoiceBandPass.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace soundtouch {
class SoundTouch;
class FIFOSampleBuffer;
} // namespace soundtouch

namespace vesk::halvane::dsp {

class ListeningChain
{
public:
    // Samples taken from the stretch per step.
    static constexpr std::size_t kBlock = 1024;
    // Normalisation brings the stretch's peak here (−6 dBFS), by at most 30 dB.
    static constexpr float kNormalisedPeak = 0.5f;
    static constexpr float kMaxNormalisingGain = 31.6f;
    static constexpr double kSwitchFadeSeconds = 0.01;

    ListeningChain();
    ~ListeningChain();
    ListeningChain(const ListeningChain &) = delete;
    ListeningChain &operator=(const ListeningChain &) = delete;

    // The gain that brings the peak of `count` samples to kNormalisedPeak.
    static float normalisingGain(const float *samples, std::size_t count);

    // Starts over on `stretch` (mono, at `sampleRate`). A profile that does not fit the rate
    // leaves noise reduction off. Allocates; nothing after it does, once warmed up.
    void start(std::shared_ptr<const std::vector<float>> stretch, double sampleRate, const ListeningSettings &settings,
               const NoiseProfile &noise = {});
    // Takes effect from the next block; where the stretch is read goes on unchanged.
    void change(const ListeningSettings &settings);
    const ListeningSettings &settings() const { return m_settings; }
    bool hasNoiseReduction() const { return m_subtractor.isConfigured(); }

    // Up to `capacity` samples of playback; fewer (finally 0) once a stretch that does not
    // loop has all been played.
    std::size_t render(float *out, std::size_t capacity);
    bool isFinished() const;
    // Where in a stretch of `length` samples (0 … length) the sample `rendered` samples after
    // the start of playback came from.
    static double stretchPosition(double rendered, std::size_t length, const ListeningSettings &settings);

private:
    std::size_t readStretch(float *out, std::size_t count);
    void processBlock(std::size_t count);
    void configureSpeed();

    std::shared_ptr<const std::vector<float>> m_stretch;
    double m_sampleRate = 0.0;
    ListeningSettings m_settings;
    float m_gain = 1.0f;
    SpectralSubtractor m_subtractor;
    VoiceBandPass m_band;
    std::vector<float> m_delay; // the original, delayed as the noise reduction delays
    std::size_t m_delayPos = 0;
    std::size_t m_skip = 0;     // delayed samples still to be dropped at the start
    std::vector<float> m_dry, m_wet, m_mixed;
    float m_mix = 1.0f;         // 1 = cleaned, 0 = original
    float m_mixStep = 0.0f;
    std::unique_ptr<soundtouch::SoundTouch> m_stretcher;
    std::unique_ptr<soundtouch::FIFOSampleBuffer> m_direct; // at full speed
    std::size_t m_read = 0;     // samples taken from the stretch, counting every loop
    bool m_flushed = false;
};

} // namespace vesk::halvane::dsp
