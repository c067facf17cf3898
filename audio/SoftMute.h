#pragma once

// A broadcast FM receiver's soft mute. Without a carrier the discriminator gives nothing but
// noise, and de-emphasised that noise lands in the voice band as loudly as a station would; so
// when the channel holds no carrier the audio is turned down (by the depth, 20 dB unless set,
// more for a channel wider than a broadcast one, whose hiss is louder: the hiss between stations
// stays audible, below the stations). A channel that holds a carrier, however faint and however
// much hiss comes with it, is left at its level: its voice is what a listener is straining for,
// and lowering voice and hiss together makes neither clearer. A carrier is told from noise by
// its constant envelope: E|x|⁴ / (E|x|²)² − 1 is (2ρ + 1) / (ρ + 1)² for a carrier ρ times the
// noise power — 0.6 at 2 dB, 0.75 at 0 dB — and 1 for noise alone. It is measured over the
// step so far (a few tens of milliseconds, so that a single millisecond's chance reading
// decides nothing), the first millisecond after a retune deciding at once (the retune gate
// hides that moment).

#include "audio/DemodulatorStages.h"

#include <cmath>
#include <cstddef>

namespace vesk::halvane::dsp {

class SoftMute
{
public:
    static constexpr double kDepthDb = 20.0;
    // The channel width the depth is meant for; hiss grows with the width it comes through.
    static constexpr double kReferenceBandwidthHz = 200e3;
    static constexpr double kWindowSeconds = 0.001;
    // The measure's memory: long enough to tell a carrier at 0 dB from noise alone.
    static constexpr double kAveragingSeconds = 0.03;
    static constexpr double kSmoothingSeconds = 0.01;
    // The envelope measure between these means a carrier too faint to tell from the noise: full
    // level below (a carrier 0.8 dB above the noise or more), full mute above (one 3.4 dB below
    // it, or none).
    static constexpr double kCarrierNoisiness = 0.7;
    static constexpr double kNoiseNoisiness = 0.9;

    // demodulatorRate: the rate of the IQ it watches; audioDecimation: how many of those make one
    // audio sample; noiseBandwidthHz: how wide the hiss it mutes is; settleSeconds: what to
    // ignore after a retune. Off, every gain is 1.
    void configure(bool enabled, double demodulatorRate, int audioDecimation, double audioRate,
                   double noiseBandwidthHz, double settleSeconds);
    // How far a channel without a carrier is turned down, for a broadcast channel's width; 0
    // turns the mute off. Takes effect at once.
    void setDepthDb(double db) { m_baseDepthDb = db > 0.0 && std::isfinite(db) ? db : 0.0; }
    double baseDepthDb() const { return m_baseDepthDb; }
    // The depth for this channel's width.
    double depthDb() const { return m_baseDepthDb > 0.0 ? m_baseDepthDb + m_wideningDb : 0.0; }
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
    double m_baseDepthDb = kDepthDb;
    double m_wideningDb = 0.0;
    double m_forgetting = 0.0; // what the measure keeps of the past at each window

    std::size_t m_skip = 0;      // samples still to ignore after a retune
    bool m_decideAtOnce = true;  // the next window sets the gain directly
    std::size_t m_filled = 0;
    double m_power = 0.0;        // of the window being filled
    double m_powerSquared = 0.0;
    double m_heldPower = 0.0;    // of the step so far, fading with age
    double m_heldSquared = 0.0;
    double m_heldCount = 0.0;
    double m_noisiness = 0.0;
    float m_target = 1.0f;
    float m_gain = 1.0f;
};

} // namespace vesk::halvane::dsp
