#pragma once

// Brings whatever the sweep hears — a strong station, a weak one, the noise between them — to
// listening level without pumping. The level is a peak envelope that rises at once and, after
// a short hold, falls slowly (a time constant of some hundreds of milliseconds), so the gain
// does not follow the audio's own waveform or the block boundaries. The gain is applied with a
// look-ahead of about a millisecond: it starts to come down before a loud sample arrives, in a
// smooth ramp, so no sample ever exceeds the target and nothing is clipped.

#include <cstddef>
#include <vector>

namespace vesk::halvane::dsp {

class AudioAgc
{
public:
    static constexpr float kTargetPeak = 0.9f;
    // Enough to bring a weak AM station, or the noise between stations, to listening level.
    static constexpr double kMaxGainDb = 100.0;
    static constexpr double kHoldSeconds = 0.05;
    static constexpr double kReleaseSeconds = 0.3;
    static constexpr double kLookAheadSeconds = 0.001;
    // A peak this close to the held one renews the hold: a steady tone's sampled crests differ
    // by about that much as the samples fall nearer to or further from them, and a release
    // between them would ripple the gain.
    static constexpr float kRenewShare = 0.97f;

    // Sets the timing for this sample rate and the largest gain, and starts afresh (allocates
    // the look-ahead).
    void configure(double sampleRate, double maxGainDb = kMaxGainDb);
    // Off: samples pass unchanged and undelayed (for measuring the rest of the chain).
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    // In place; the output is the input of lookAhead() − 1 samples earlier, times the gain.
    void process(float *samples, std::size_t count);
    std::size_t lookAhead() const { return m_lookAhead; }
    // How many samples the output lags the input (0 when off).
    std::size_t delay() const { return m_enabled ? m_lookAhead - 1 : 0; }
    // Fades out the samples held for the look-ahead and not yet played: the last millisecond
    // of a channel that is being left, so that it ends without a click.
    void fadeOutHeld();
    // A new channel is judged by its own level, not by what the last one left in the
    // envelope: the envelope starts from nothing and rises with the new channel's first
    // samples (the look-ahead still brings the gain down before any of them). The samples
    // still held from the last channel keep the gain they were given.
    void startChannel();
    float envelope() const { return m_envelope; }

private:
    float step(float x);

    bool m_enabled = true;
    std::size_t m_lookAhead = 1;
    std::size_t m_holdSamples = 0;
    float m_release = 0.0f;
    float m_floor = 0.0f;

    float m_envelope = 0.0f;
    std::size_t m_hold = 0;
    std::size_t m_index = 0; // position in the rings below, 0 … lookAhead − 1
    std::vector<float> m_delay;   // the last lookAhead inputs
    std::vector<float> m_minimum; // the running minimum of the wanted gain, last lookAhead values
    double m_minimumSum = 0.0;
    // The wanted gains of the last lookAhead samples that may still become the minimum, as a
    // monotonic queue (values rise from front to back) in a ring of lookAhead entries.
    std::vector<float> m_queueValue;
    std::vector<std::size_t> m_queueAge;
    std::size_t m_queueFront = 0;
    std::size_t m_queueSize = 0;
    std::size_t m_sampleCount = 0;
};

} // namespace vesk::halvane::dsp
