#pragma once

#include "audio/AudioAgc.h"
#include "audio/ChannelPlan.h"
#include "audio/DecimatorCascade.h"
#include "audio/Deemphasis.h"
#include "audio/DemodulatorStages.h"
#include "audio/RationalResampler.h"
#include "audio/RetuneGate.h"
#include "audio/SidebandDemodulator.h"
#include "audio/SoftMute.h"
#include "sdr/DemodulationMode.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace vesk::halvane {

// The receiver chain and all the state it carries between blocks, as a plain value type:
//   channel filter around the tuned frequency (complex FIR, decimating to a rate that fits the
//   channel, never narrower than the signal occupies) → demodulator → WFM de-emphasis → audio
//   low-pass and decimation by a whole factor (for USB and LSB: the sideband filter, which
//   demodulates and decimates in one) → WFM soft mute (watching the channel for a carrier) →
//   resampling to exactly the audio rate, where the factor is not exact → retune gate → DC
//   removal → AGC → the retune gate's fade.
// Every filter keeps its history and every decimator its phase, so the audio does not depend on
// how the IQ stream is cut into blocks: a block of n samples yields ⌊(carry + n) / factor⌋
// decimated samples, where carry is what the blocks before it left over, and the resampler
// turns those into exactly audio rate / decimated rate as many over any stretch. A new frequency
// (a retune) starts the retune gate and empties the filters of the last channel; a new mode,
// bandwidth or rate designs the filters afresh (the only time the chain allocates). Rates that
// cannot give audio at the audio rate (an audio rate above the SDR rate) give none.
class DemodulationPipeline
{
public:
    // The broadcast de-emphasis time constant used unless a profile names another.
    static constexpr double kDefaultDeemphasisSeconds = 75e-6;
    // DC is removed below about this frequency, at the audio rate.
    static constexpr double kDcCornerHz = 30.0;

    void setSdrSampleRate(double rate) { m_sdrSampleRate = rate; }
    double sdrSampleRate() const { return m_sdrSampleRate; }
    void setAudioSampleRate(unsigned int rate) { m_audioSampleRate = rate; }
    unsigned int audioSampleRate() const { return m_audioSampleRate; }

    // The bands a profile sweeps, for the channel bandwidth of each block's frequency.
    void setChannelBands(std::vector<dsp::ChannelBand> bands) { m_plan.setBands(std::move(bands)); }
    // The channel bandwidth of frequencies in no band; 0 hears the whole receiver bandwidth.
    void setChannelBandwidth(double hz) { m_plan.setFallbackBandwidth(hz); }
    double channelBandwidth() const { return m_plan.fallbackBandwidth(); }
    // WFM de-emphasis; 0 turns it off.
    void setDeemphasisSeconds(double seconds) { m_deemphasisSeconds = seconds; }
    double deemphasisSeconds() const { return m_deemphasisSeconds; }
    // How far broadcast FM is turned down on a step without a carrier, for a broadcast
    // channel's width; 0 turns the soft mute off.
    void setSoftMuteDepthDb(double db) { m_softMute.setDepthDb(db); }
    double softMuteDepthDb() const { return m_softMute.baseDepthDb(); }
    // The AGC off leaves the audio at the demodulator's own scale (deviation 1.0 for FM).
    void setAgcEnabled(bool enabled)
    {
        m_agc.setEnabled(enabled);
        m_gate.setFadeDelay(m_agc.delay());
    }

    // Turns one IQ block received at freqHz into audio. Non-finite I or Q values count as 0,
    // and demodulated values no real signal could give (beyond ±kMaxPlausibleAudio) are
    // silenced, so a corrupt block never poisons the blocks after it. Returns false when the
    // block yields nothing to announce: an empty block or a mode outside AM…RAW. A block that
    // completes no audio sample returns true with empty audio.
    bool process(const dsp::IqSample *iq, std::size_t count, double freqHz, DemodulationMode mode,
                 std::vector<float> &audio);

    dsp::IqSample previousSample() const { return m_prevSample; }
    float dcPreviousInput() const { return m_dcPrevInput; }
    float dcPreviousOutput() const { return m_dcPrevOutput; }
    // The channel bandwidth the last block was heard through (0: none).
    double activeChannelBandwidth() const { return m_setup.bandwidthHz; }
    // The rate the demodulator ran at for the last block.
    double demodulatorRate() const { return m_demodulatorRate; }
    // IQ samples taken towards the next sample of the whole-number decimation (an audio sample,
    // unless the resampler finishes the way to the audio rate).
    long long carry() const;
    // Audio samples the next block of `count` IQ samples would give, were nothing reconfigured.
    std::size_t audioCount(std::size_t count) const;
    // Why the present rates give no audio (RateProblem::None: they do). The audio is made at
    // exactly the audio rate, or not at all.
    dsp::RateProblem rateProblem() const;
    const dsp::RationalResampler &resampler() const { return m_resampler; }
    const dsp::DecimatorCascade<dsp::IqSample> &channelFilter() const { return m_channel; }
    const dsp::DecimatorCascade<float> &audioFilter() const { return m_audio; }
    bool hasChannelFilter() const { return m_useChannel; }
    const dsp::AudioAgc &agc() const { return m_agc; }

    static constexpr float kMaxPlausibleAudio = 1e4f;

private:
    struct Setup
    {
        double sdrRate = 0.0;
        unsigned int audioRate = 0;
        DemodulationMode mode = DemodulationMode::AM;
        double bandwidthHz = 0.0;
        double deemphasisSeconds = 0.0;

        bool operator==(const Setup &other) const;
    };

    void configure(const Setup &setup);
    void demodulate(const dsp::IqSample *iq, std::size_t count, DemodulationMode mode, float *out);
    void finishAudio(float *audio, std::size_t count);
    bool usesSoftMute() const { return m_softMute.isEnabled() && m_softMute.depthDb() > 0.0; }

    double m_sdrSampleRate = 2400000.0;
    unsigned int m_audioSampleRate = 16000;
    double m_deemphasisSeconds = kDefaultDeemphasisSeconds;
    dsp::ChannelPlan m_plan;

    bool m_configured = false;
    Setup m_setup;
    int m_factor = 1;
    double m_demodulatorRate = 0.0;
    bool m_useChannel = false;
    dsp::DecimatorCascade<dsp::IqSample> m_channel;
    dsp::DecimatorCascade<float> m_audio;
    dsp::SidebandDemodulator m_sideband;
    dsp::RationalResampler m_resampler;
    dsp::Deemphasis m_deemphasis;
    dsp::RetuneGate m_gate;
    dsp::AudioAgc m_agc;
    double m_agcRate = 0.0;
    double m_agcMaxGainDb = 0.0;
    dsp::SoftMute m_softMute;

    bool m_tuned = false;
    double m_lastFreqHz = 0.0;
    DemodulationMode m_lastMode = DemodulationMode::AM;

    dsp::IqSample m_prevSample{0.0f, 0.0f};
    float m_dcAlpha = 0.0f;
    float m_dcPrevInput = 0.0f;
    float m_dcPrevOutput = 0.0f;

    // Working memory for one chunk of a block, sized when the chain is designed.
    std::vector<dsp::IqSample> m_cleanIq;
    std::vector<dsp::IqSample> m_channelOut;
    std::vector<float> m_demodulated;
    std::vector<float> m_decimated;
    // The soft mute's gain for each decimated sample of the chunk.
    std::vector<float> m_muteGains;
};

} // namespace vesk::halvane
