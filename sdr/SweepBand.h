#pragma once

#include "sdr/DemodulationMode.h"

#include <QJsonObject>
#include <cstdint>

namespace vesk::halvane {

struct SweepBand
{
    double startFreqHz = 0.0;
    double stopFreqHz = 0.0; // inclusive
    double stepSizeHz = 0.0;
    DemodulationMode demodMode = DemodulationMode::AM;
    double bandwidthHz = 0.0; // carried into every step; informational only

    // Saturates at the largest 32-bit count; a band with a NaN or non-positive step has none.
    std::uint32_t stepCount() const;

    QJsonObject toJson() const;
    static SweepBand fromJson(const QJsonObject &json);
};

} // namespace vesk::halvane
