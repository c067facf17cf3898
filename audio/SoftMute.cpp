#include "audio/SoftMute.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::dsp {

void SoftMute::configure(bool enabled, double demodulatorRate, int audioDecimation, double audioRate,
                         double settleSeconds)
{
    m_enabled = enabled && demodulatorRate > 0.0 && std::isfinite(demodulatorRate) && audioRate > 0.0;
    m_decimation = std::max(audioDecimation, 1);
    const double window = std::min(kWindowSeconds * demodulatorRate, 1e7);
    m_window = m_enabled ? std::max<std::size_t>(16, std::size_t(window)) : 1;
    m_settle = m_enabled ? std::size_t(std::min(settleSeconds * demodulatorRate, 1e7)) : 0;
    m_smoothing = m_enabled ? static_cast<float>(1.0 - std::exp(-1.0 / (kSmoothingSeconds * audioRate))) : 1.0f;
    m_floor = static_cast<float>(std::pow(10.0, -kDepthDb / 20.0));
    m_filled = 0;
    m_power = m_powerSquared = 0.0;
}

void SoftMute::retune()
{
    m_skip = m_settle;
    m_decideAtOnce = true;
    m_filled = 0;
    m_power = m_powerSquared = 0.0;
}

std::size_t SoftMute::observe(const IqSample *iq, std::size_t count, long long audioCarry, float *gains)
{
    const auto decimation = std::size_t(m_decimation);
    std::size_t nextOutput = decimation - 1 - std::size_t(audioCarry % m_decimation);
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (m_enabled) {
            if (m_skip > 0) {
                --m_skip;
            } else {
                const double p = double(std::norm(iq[i]));
                m_power += p;
                m_powerSquared += p * p;
                if (++m_filled == m_window) {
                    const double mean = m_power / double(m_window);
                    m_noisiness = mean > 0.0 ? m_powerSquared / double(m_window) / (mean * mean) - 1.0 : 1.0;
                    // Samples too large to square (corrupt ones) tell nothing; neither does silence.
                    if (!std::isfinite(m_noisiness))
                        m_noisiness = 1.0;
                    const double share = std::clamp((m_noisiness - kCarrierNoisiness)
                                                        / (kNoiseNoisiness - kCarrierNoisiness), 0.0, 1.0);
                    m_target = static_cast<float>(std::pow(10.0, -kDepthDb * share / 20.0));
                    if (m_decideAtOnce)
                        m_gain = m_target;
                    m_decideAtOnce = false;
                    m_filled = 0;
                    m_power = m_powerSquared = 0.0;
                }
            }
        }
        if (i == nextOutput) {
            m_gain += m_smoothing * (m_target - m_gain);
            gains[written++] = m_enabled ? m_gain : 1.0f;
            nextOutput += decimation;
        }
    }
    return written;
}

} // namespace vesk::halvane::dsp
