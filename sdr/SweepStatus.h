#pragma once

#include "sdr/DemodulationMode.h"

#include <QMetaType>
#include <cstdint>

namespace vesk::halvane {

// Progress published by the sweep thread after every completed step.
struct SweepStatus
{
    double currentFreqHz = 0.0;      // the step that just finished
    std::uint32_t currentStep = 0;   // the next step to visit; 0 after a wrap
    std::uint32_t totalSteps = 0;
    std::uint32_t cyclesCompleted = 0;
    double powerDb = 0.0;            // mean channel power over the step's blocks; -120 if none
    DemodulationMode demodMode = DemodulationMode::AM;
    bool isSweeping = false;         // false in the last status after a stop
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::SweepStatus)
