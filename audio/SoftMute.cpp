/*
 * Turns channel IQ into one gain per audio sample. configure derives the window length, the
 * settling skip, the gain smoothing, the forgetting factor and the extra depth for a wide channel,
 * all from the given rates. observe walks the samples: after a retune it ignores the settling
 * samples, then fills windows with Σ|x|² and Σ|x|⁴; each full window goes to finishWindow, which
 * folds it into the faded sums and sets a new target gain. Between windows, every audio sample's
 * gain moves one smoothing step towards the target.
 */
#include "audio/SoftMute.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::dsp {

void SoftMute::configure(bool enabled, double demodulatorRate, int audioDecimation, double audioRate,
                         double noiseBandwidthHz, double settleSeconds)
{
    m_enabled = enabled && demodulatorRate > 0.0 && std::isfinite(demodulatorRate) && audioRate > 0.0;
    m_decimation = std::max(audioDecimation, 1);
    const double window = std::min(kWindowSeconds * demodulatorRate, 1e7);
    // E.g. a 1 MHz rate gives 0.001 × 1e6 = 1000 samples per window; never fewer than 16.
    m_window = m_enabled ? std::max<std::size_t>(16, std::size_t(window)) : 1;
    m_settle = m_enabled ? std::size_t(std::min(settleSeconds * demodulatorRate, 1e7)) : 0;
    // A one-pole step: at 48 kHz audio, 1 − e^(−1/480) ≈ 0.0021 of the gap closes per sample.
    m_smoothing = m_enabled ? static_cast<float>(1.0 - std::exp(-1.0 / (kSmoothingSeconds * audioRate))) : 1.0f;
    // At 1 MHz with 1000-sample windows, e^(−1000/30000) ≈ 0.967 of the past survives each window.
    m_forgetting = std::exp(-double(m_window) / (kAveragingSeconds * std::max(demodulatorRate, 1.0)));
    const double widening = noiseBandwidthHz / kReferenceBandwidthHz;
    // A channel 400 kHz wide adds 10·log10(2) ≈ 3 dB; narrower than the reference adds nothing.
    m_wideningDb = widening > 1.0 && std::isfinite(widening) ? 10.0 * std::log10(widening) : 0.0;
    m_filled = 0;
    m_power = m_powerSquared = 0.0;
    m_heldPower = m_heldSquared = m_heldCount = 0.0;
}

void SoftMute::retune()
{
    m_skip = m_settle;
    m_decideAtOnce = true;
    m_filled = 0;
    m_power = m_powerSquared = 0.0;
    m_heldPower = m_heldSquared = m_heldCount = 0.0;
}

namespace {

// Σ|x|² and Σ|x|⁴ of a run of samples, in fixed lanes so that the loop vectorises.
void addPowers(const IqSample *iq, std::size_t count, double &power, double &powerSquared)
{
    constexpr std::size_t kLanes = 4;
    double p[kLanes] = {};
    double q[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const double re = iq[i + k].real();
            const double im = iq[i + k].imag();
            const double e = re * re + im * im;
            p[k] += e;
            q[k] += e * e;
        }
    }
    for (; i < count; ++i) {
        const double e = double(std::norm(iq[i]));
        p[0] += e;
        q[0] += e * e;
    }
    power += (p[0] + p[1]) + (p[2] + p[3]);
    powerSquared += (q[0] + q[1]) + (q[2] + q[3]);
}

} // namespace

void SoftMute::finishWindow()
{
    m_heldPower = m_forgetting * m_heldPower + m_power;
    m_heldSquared = m_forgetting * m_heldSquared + m_powerSquared;
    m_heldCount = m_forgetting * m_heldCount + double(m_window);
    const double mean = m_heldPower / m_heldCount;
    // E|x|⁴ / (E|x|²)² − 1 from the faded sums; zero power counts as noise alone.
    m_noisiness = mean > 0.0 ? m_heldSquared / m_heldCount / (mean * mean) - 1.0 : 1.0;
    // Samples too large to square (corrupt ones) tell nothing; neither does silence. Nor may
    // they stay in the measure.
    if (!std::isfinite(m_noisiness)) {
        m_noisiness = 1.0;
        m_heldPower = m_heldSquared = m_heldCount = 0.0;
    }
    // E.g. noisiness 0.8 gives share 0.5; at 20 dB depth the target is 10^(−10/20) ≈ 0.32.
    const double share = std::clamp((m_noisiness - kCarrierNoisiness) / (kNoiseNoisiness - kCarrierNoisiness), 0.0, 1.0);
    m_target = static_cast<float>(std::pow(10.0, -depthDb() * share / 20.0));
    // Right after a retune the first verdict is taken without smoothing.
    if (m_decideAtOnce)
        m_gain = m_target;
    m_decideAtOnce = false;
    m_filled = 0;
    m_power = m_powerSquared = 0.0;
}

std::size_t SoftMute::observe(const IqSample *iq, std::size_t count, long long audioCarry, float *gains)
{
    const auto decimation = std::size_t(m_decimation);
    // Chunk position of the next audio sample.
    std::size_t nextOutput = decimation - 1 - std::size_t(audioCarry % m_decimation);
    std::size_t written = 0;
    // Gains for the audio samples before `end`, at the present target.
    const auto emitBefore = [&](std::size_t end) {
        for (; nextOutput < end; nextOutput += decimation) {
            m_gain += m_smoothing * (m_target - m_gain);
            gains[written++] = m_enabled ? m_gain : 1.0f;
        }
    };
    std::size_t i = 0;
    while (i < count) {
        if (!m_enabled) {
            emitBefore(count);
            break;
        }
        if (m_skip > 0) {
            const std::size_t n = std::min(m_skip, count - i);
            m_skip -= n;
            i += n;
            emitBefore(i);
            continue;
        }
        // Up to the end of the window; a window's verdict counts from its last sample on.
        const std::size_t n = std::min(m_window - m_filled, count - i);
        addPowers(iq + i, n, m_power, m_powerSquared);
        m_filled += n;
        i += n;
        if (m_filled == m_window) {
            // Audio samples before the window's last sample get the old target, the one at it the
            // new one.
            emitBefore(i - 1);
            finishWindow();
        }
        emitBefore(i);
    }
    return written;
}

} // namespace vesk::halvane::dsp
