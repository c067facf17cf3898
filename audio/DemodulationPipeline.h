#pragma once

#include "audio/DemodulatorStages.h"
#include "sdr/DemodulationMode.h"

#include <cstddef>
#include <vector>

namespace vesk::halvane {

// The demodulator's signal chain and the little state it keeps between blocks, as a plain
// value type: demodulate at the SDR rate, remove DC, decimate by block averaging, normalise.
class DemodulationPipeline
{
public:
    void setSdrSampleRate(double rate) { m_sdrSampleRate = rate; }
    double sdrSampleRate() const { return m_sdrSampleRate; }
    void setAudioSampleRate(unsigned int rate) { m_audioSampleRate = rate; }
    unsigned int audioSampleRate() const { return m_audioSampleRate; }

    // Turns one IQ block into audio. Non-finite I or Q values count as 0, and a state that
    // overflowed on absurdly large samples starts again from 0, so a corrupt block never
    // silences the blocks after it. Returns false when the block yields nothing to announce:
    // an empty block or a mode outside AM…RAW. A block shorter than the decimation factor
    // returns true with empty audio.
    bool process(const dsp::IqSample *iq, std::size_t count, DemodulationMode mode,
                 std::vector<float> &audio);

    dsp::IqSample previousSample() const { return m_prevSample; }
    float dcPreviousInput() const { return m_dcPrevInput; }
    float dcPreviousOutput() const { return m_dcPrevOutput; }

private:
    double m_sdrSampleRate = 2400000.0;
    unsigned int m_audioSampleRate = 16000;
    dsp::IqSample m_prevSample{0.0f, 0.0f};
    float m_dcAlpha = 0.995f;
    float m_dcPrevInput = 0.0f;
    float m_dcPrevOutput = 0.0f;
    // Demodulated samples at the SDR rate; grows to the largest block once.
    std::vector<float> m_scratch;
    // A cleaned copy of a block that held non-finite values; grows like m_scratch.
    std::vector<dsp::IqSample> m_cleanIq;
};

} // namespace vesk::halvane
