#pragma once

#include "sdr/DemodulationMode.h"

namespace vesk::halvane {

// One entry of the sweep's step list.
struct FrequencyStep
{
    double freqHz = 0.0;
    DemodulationMode demodMode = DemodulationMode::AM;
    double bandwidthHz = 0.0; // carried from the band; the loop does not use it
};

} // namespace vesk::halvane
