/*
 * Weaver demodulation as a fixed chain per block: each input sample is multiplied by the down
 * mixer, the chunk goes through the decimating low-pass, and each decimated sample is multiplied
 * by the up mixer and reduced to its real part. The mixers keep their phase across calls, and the
 * low-pass keeps its own history, so configure must run before the first block sets the rates.
 */
#include "audio/SidebandDemodulator.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::dsp {

void SidebandDemodulator::Mixer::configure(double frequencyHz, double rate)
{
    // A rate that is zero, negative or not finite makes the mixer a constant 1.
    const double cyclesPerSample = rate > 0.0 && std::isfinite(rate) ? frequencyHz / rate : 0.0;
    for (std::size_t j = 0; j < kRun; ++j)
        m_fine[j] = IqSample(std::polar(1.0, 2.0 * M_PI * cyclesPerSample * double(j)));
    m_cyclesPerRun = cyclesPerSample * double(kRun);
    // Only the fraction of a cycle per run matters, since the phase is wrapped to 0 … 1.
    m_cyclesPerRun -= std::floor(m_cyclesPerRun);
    m_phase = 0.0;
    m_start = {1.0f, 0.0f};
    m_index = 0;
}

IqSample SidebandDemodulator::Mixer::next()
{
    const IqSample value = m_start * m_fine[m_index];
    if (++m_index == kRun) {
        m_index = 0;
        m_phase += m_cyclesPerRun;
        m_phase -= std::floor(m_phase);
        // The run's start comes from the wrapped phase, not from multiplying the previous start,
        // so rounding cannot accumulate.
        m_start = IqSample(std::polar(1.0, 2.0 * M_PI * m_phase));
    }
    return value;
}

void SidebandDemodulator::configure(double inputRate, int factor, bool upper, double attenuationDb, long long carry)
{
    // Centre 1650 Hz, half-band 1350 Hz: the other sideband's audio from 300 Hz sits 1650 + 300 =
    // 1950 Hz from the centre, where the stopband begins.
    const double centreHz = 0.5 * (kLowHz + kHighHz);
    const double halfBand = 0.5 * (kHighHz - kLowHz);
    m_lowPass.configure(inputRate, factor, halfBand, halfBand + kTransitionHz, attenuationDb, 1.0, carry);
    const double outputRate = inputRate / std::max(factor, 1);
    // LSB uses the opposite signs, so its band below the carrier also lands around 0 Hz; the up
    // mixer runs at the decimated rate because it sees only decimated samples.
    m_down.configure(upper ? -centreHz : centreHz, inputRate);
    m_up.configure(upper ? centreHz : -centreHz, outputRate);
    m_shifted.assign(FirDecimator<IqSample>::kChunk, IqSample{});
    m_decimated.assign(FirDecimator<IqSample>::kChunk, IqSample{});
}

std::size_t SidebandDemodulator::process(const IqSample *in, std::size_t count, float *out)
{
    // Without configure, it sets itself up at rate 1, factor 1, upper sideband, 60 dB so the
    // buffers exist.
    if (m_shifted.empty())
        configure(1.0, 1, true, 60.0);
    std::size_t written = 0;
    while (count > 0) {
        const std::size_t n = std::min(count, m_shifted.size());
        for (std::size_t i = 0; i < n; ++i)
            m_shifted[i] = in[i] * m_down.next();
        const std::size_t m = m_lowPass.process(m_shifted.data(), n, m_decimated.data());
        for (std::size_t k = 0; k < m; ++k)
            out[written++] = (m_decimated[k] * m_up.next()).real();
        in += n;
        count -= n;
    }
    return written;
}

} // namespace vesk::halvane::dsp
