#include "audio/DemodulationPipeline.h"

#include <cmath>

namespace vesk::halvane {

bool DemodulationPipeline::process(const dsp::IqSample *iq, std::size_t count,
                                   DemodulationMode mode, std::vector<float> &audio)
{
    if (count == 0)
        return false;
    if (m_scratch.size() < count)
        m_scratch.resize(count);
    float *demodulated = m_scratch.data();
    if (!dsp::allFinite(iq, count)) {
        if (m_cleanIq.size() < count)
            m_cleanIq.resize(count);
        dsp::replaceNonFinite(iq, count, m_cleanIq.data());
        iq = m_cleanIq.data();
    }

    switch (mode) {
    case DemodulationMode::AM:
        dsp::demodulateAM(iq, count, demodulated, m_sdrSampleRate);
        break;
    case DemodulationMode::NFM:
        dsp::demodulateNFM(iq, count, m_prevSample, demodulated, m_sdrSampleRate);
        break;
    case DemodulationMode::WFM:
        dsp::demodulateWFM(iq, count, m_prevSample, demodulated, m_sdrSampleRate);
        break;
    case DemodulationMode::USB:
        dsp::demodulateUSB(iq, count, demodulated, m_sdrSampleRate);
        break;
    case DemodulationMode::LSB:
        dsp::demodulateLSB(iq, count, demodulated, m_sdrSampleRate);
        break;
    case DemodulationMode::RAW:
        dsp::demodulateRAW(iq, count, demodulated);
        break;
    default:
        // Profile files may carry any 8-bit value; unknown modes stay silent.
        return false;
    }

    dsp::removeDCOffset(demodulated, count, m_dcAlpha, m_dcPrevInput, m_dcPrevOutput);
    // Finite but huge samples (near FLT_MAX) can still overflow inside the stages.
    if (!std::isfinite(m_dcPrevInput) || !std::isfinite(m_dcPrevOutput)) {
        m_dcPrevInput = 0.0f;
        m_dcPrevOutput = 0.0f;
    }

    const int factor = dsp::decimationFactor(m_sdrSampleRate, m_audioSampleRate);
    audio.resize(dsp::decimatedLength(count, factor));
    dsp::decimateToAudioRate(demodulated, count, factor, audio.data());
    dsp::zeroNonFinite(audio.data(), audio.size());
    dsp::normalizeAudio(audio.data(), audio.size());
    return true;
}

} // namespace vesk::halvane
