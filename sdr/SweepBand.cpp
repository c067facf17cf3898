#include "sdr/SweepBand.h"

#include <cmath>
#include <limits>

namespace vesk::halvane {

std::uint32_t SweepBand::stepCount() const
{
    // Written so that NaN fails every test and counts nothing.
    if (!(stepSizeHz > 0.0) || !(stopFreqHz > startFreqHz))
        return 0;
    // In double and saturated: a tiny step over a wide span must not overflow the count.
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    const double count = std::floor((stopFreqHz - startFreqHz) / stepSizeHz) + 1.0;
    if (!(count < kMax)) // also an infinite span
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(count);
}

QJsonObject SweepBand::toJson() const
{
    return {
        {QStringLiteral("start_freq_hz"), startFreqHz},
        {QStringLiteral("stop_freq_hz"), stopFreqHz},
        {QStringLiteral("step_size_hz"), stepSizeHz},
        {QStringLiteral("demod_mode"), static_cast<int>(demodMode)},
        {QStringLiteral("bandwidth_hz"), bandwidthHz},
    };
}

SweepBand SweepBand::fromJson(const QJsonObject &json)
{
    SweepBand band;
    band.startFreqHz = json.value(QStringLiteral("start_freq_hz")).toDouble(0.0);
    band.stopFreqHz = json.value(QStringLiteral("stop_freq_hz")).toDouble(0.0);
    band.stepSizeHz = json.value(QStringLiteral("step_size_hz")).toDouble(0.0);
    // Only the low 8 bits are stored: 257 reads as NFM.
    band.demodMode = static_cast<DemodulationMode>(
        static_cast<std::uint8_t>(json.value(QStringLiteral("demod_mode")).toInt(0)));
    band.bandwidthHz = json.value(QStringLiteral("bandwidth_hz")).toDouble(0.0);
    return band;
}

} // namespace vesk::halvane
