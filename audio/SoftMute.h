#pragma once

// A broadcast FM receiver's soft mute. Without a carrier the discriminator gives nothing but
// noise, and de-emphasised that noise lands in the voice band as loudly as a station would; so
// when the channel holds no carrier the audio is turned down (by kDepthDb for a broadcast
// channel, more for a wider one, whose hiss is louder: the hiss between stations stays audible,
// below the stations). A carrier is told from noise by its
// constant envelope: over a window, E|x|⁴ / (E|x|²)² − 1 is near 0 for an FM station and near 1
// for noise alone. The gain follows smoothly, and after a retune the first window decides at once
// (the retune gate hides that moment).

#include "audio/DemodulatorStages.h"

#include <cstddef>

namespace vesk::halvane::dsp {

class SoftMute
{
public:
    static constexpr double kDepthDb = 20.0;
    // The channel width kDepthDb is meant for; hiss grows with the width it comes through.
    static constexpr double kReferenceBandwidthHz = 200e3;
    static constexpr double kWindowSeconds = 0.001;
    static constexpr double kSmoothingSeconds = 0.01;
    // The envelope measure between these means a weak carrier: full level below, full mute above.
    static constexpr double kCarrierNoisiness = 0.3;
    static constexpr double kNoiseNoisiness = 0.7;

    // demodulatorRate: the rate of the IQ it watches; audioDecimation: how many of those make one
    // audio sample; noiseBandwidthHz: how wide the hiss it mutes is; settleSeconds: what to
    // ignore after a retune. Off, every gain is 1.
    void configure(bool enabled, double demodulatorRate, int audioDecimation, double audioRate,
                   double noiseBandwidthHz, double settleSeconds);
    double depthDb() const { return m_depthDb; }
    bool isEnabled() const { return m_enabled; }
    void retune();

    // Watches `count` channel samples; writes the gain for each audio sample that falls among
    // them (after `audioCarry` samples of the current audio period were taken before) to `gains`
    // and returns how many it wrote.
    std::size_t observe(const IqSample *iq, std::size_t count, long long audioCarry, float *gains);
    // The last window's verdict, 0 (carrier) … 1 (noise alone) and beyond.
    double noisiness() const { return m_noisiness; }
    float gain() const { return m_gain; }

private:
    void finishWindow();

    bool m_enabled = false;
    std::size_t m_window = 1;
    int m_decimation = 1;
    float m_smoothing = 1.0f;
    std::size_t m_settle = 0;
    double m_depthDb = kDepthDb;

    std::size_t m_skip = 0;      // samples still to ignore after a retune
    bool m_decideAtOnce = true;  // the next window sets the gain directly
    std::size_t m_filled = 0;
    double m_power = 0.0;
    double m_powerSquared = 0.0;
    double m_noisiness = 0.0;
    float m_target = 1.0f;
    float m_gain = 1.0f;
};

} // namespace vesk::halvane::dsp
