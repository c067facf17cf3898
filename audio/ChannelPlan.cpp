/*
 * Scans the bands in order for the first of the block's mode whose range, widened by the slack,
 * holds the frequency.
 */
#include "audio/ChannelPlan.h"

namespace vesk::halvane::dsp {

double ChannelPlan::bandwidthFor(double freqHz, DemodulationMode mode) const
{
    constexpr double kSlackHz = 1.0;
    for (const ChannelBand &band : m_bands) {
        if (band.mode != mode)
            continue;
        if (freqHz >= band.startHz - kSlackHz && freqHz <= band.stopHz + kSlackHz)
            return band.bandwidthHz;
    }
    return m_fallbackHz;
}

} // namespace vesk::halvane::dsp
