#pragma once

// What a retune sounds like, handled: for the first milliseconds the tuner is still settling
// (its oscillator jumps in phase and frequency, its level dips) and the filters still hold the
// last channel, so the gate keeps the audio silent, measures the new channel's DC level at the
// end of that time, and then lets the channel in with a short fade. Without it every step of a
// sweep starts with a click.
//
// The silence is cut into the audio before the level control, the fade is laid on what leaves
// it: the level control then judges the new channel by its real level from the first sample
// on, and the fade still shapes what is heard. `fadeDelay` is how many samples the level
// control holds back.

#include <cstddef>

namespace vesk::halvane::dsp {

class RetuneGate
{
public:
    // Silence of muteSamples (the last levelSamples of it measure the level), then a fade of
    // fadeSamples that starts fadeDelay samples later in the output. Takes effect at the next
    // retune.
    void configure(std::size_t muteSamples, std::size_t levelSamples, std::size_t fadeSamples,
                   std::size_t fadeDelay = 0);
    void retune();
    void setFadeDelay(std::size_t samples) { m_delay = samples; }

    bool isMuting() const { return m_position < m_mute; }
    // Silences the leading samples that still fall in the settling time and returns how many
    // it took (0 once the settling is over).
    std::size_t mute(float *samples, std::size_t count);
    // The mean of the samples at the end of the settling time: the new channel's DC level.
    float settledLevel() const;
    // Fades in the output: every output sample since the retune passes through here, those
    // before the end of the (delayed) silence untouched, then the ramp, then nothing more.
    void fadeIn(float *samples, std::size_t count);

private:
    std::size_t m_mute = 0;
    std::size_t m_level = 0;
    std::size_t m_fade = 0;
    std::size_t m_delay = 0;
    std::size_t m_position = 0; // input samples since the retune; saturates after the silence
    std::size_t m_output = 0;   // output samples since the retune; saturates after the fade
    double m_levelSum = 0.0;
};

} // namespace vesk::halvane::dsp
