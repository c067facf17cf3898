#pragma once

// Which channel bandwidth each swept block is heard through. The sweep tags every block with
// its frequency and mode only; the bandwidth belongs to the band the step came from, so the
// plan keeps the profile's bands and finds the block's band again. A frequency in no band
// gets the fallback bandwidth. A bandwidth of 0 means no channel filter: the whole receiver
// bandwidth is heard.

#include "sdr/DemodulationMode.h"

#include <utility>
#include <vector>

namespace vesk::halvane::dsp {

struct ChannelBand
{
    double startHz = 0.0;
    double stopHz = 0.0;
    DemodulationMode mode = DemodulationMode::AM;
    double bandwidthHz = 0.0;
};

class ChannelPlan
{
public:
    void setBands(std::vector<ChannelBand> bands) { m_bands = std::move(bands); }
    const std::vector<ChannelBand> &bands() const { return m_bands; }
    void setFallbackBandwidth(double hz) { m_fallbackHz = hz; }
    double fallbackBandwidth() const { return m_fallbackHz; }

    // The first band of this mode that holds the frequency decides (steps are the band's
    // start plus whole steps, so a hertz of slack covers their rounding).
    double bandwidthFor(double freqHz, DemodulationMode mode) const;

private:
    std::vector<ChannelBand> m_bands;
    double m_fallbackHz = 0.0;
};

} // namespace vesk::halvane::dsp
