#pragma once

#include "sdr/DemodulationMode.h"

namespace vesk::halvane {

// One entry of the sweep's step list.
struct FrequencyStep
{
    double freqHz = 0.0;
    DemodulationMode demodMode = DemodulationMode::AM;
    double bandwidthHz = 0.0; // carried from the band: the channel whose power the step reports
    double stepSizeHz = 0.0;  // the band's step: the channel when the band gives no bandwidth
};

} // namespace vesk::halvane
