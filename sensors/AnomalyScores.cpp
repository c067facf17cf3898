/*
 * Implements the anomaly-score rules: each reduces its change to a ratio that proportionalScore
 * maps to 0 … 1.
 */
#include "sensors/AnomalyScores.h"

#include "sensors/SensorDevice.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::anomalyscore {

namespace {

double countJump(double count, double median)
{
    // Example: 7 networks against a median of 2 give 5 / max(2, 3) ≈ 1.67, so the score clamps to
    // 1.
    return std::abs(count - median) / std::max(median, kWirelessCountFloor);
}

// NaN (not measured now or no past) stays NaN, and std::max then keeps the other jump.
double largerJump(double a, double b)
{
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::max(a, b);
}

} // namespace

float proportionalScore(double change, double reference)
{
    // The negated test also turns away a NaN reference; a negative change clamps to 0 below.
    if (!(reference > 0.0) || std::isnan(change))
        return 0.0f;
    const double score = double(SensorDevice::kDefaultAnomalyThreshold) * change / reference;
    return float(std::clamp(score, 0.0, 1.0));
}

float emfMeterScore(double milligauss, double medianMilligauss)
{
    return proportionalScore(milligauss - medianMilligauss, kEmfReferenceRiseMilligauss);
}

float voiceScore(float confidence)
{
    if (std::isnan(confidence))
        return 0.0f;
    return std::clamp(confidence, 0.0f, 1.0f);
}

float wirelessScore(const WirelessMeasure &now, const WirelessMeasure &median)
{
    double jump = countJump(now.wifiNetworks, median.wifiNetworks);
    jump = largerJump(jump, countJump(now.bleDevices, median.bleDevices));
    jump = largerJump(jump, std::abs(now.wifiStrongestDbm - median.wifiStrongestDbm) / kWirelessReferenceDb);
    jump = largerJump(jump, std::abs(now.bleStrongestDbm - median.bleStrongestDbm) / kWirelessReferenceDb);
    // Each jump is already a ratio to its own reference, so the reference here is 1; with all four
    // NaN the NaN jump scores 0.
    return proportionalScore(jump, 1.0);
}

float lightScore(double level, double medianLevel)
{
    // Example: 4 lux against a median of 1 lux is two octaves, 1.4 before the clamp to 1.
    const double octaves = std::abs(std::log2(std::max(level, kLightFloor) / std::max(medianLevel, kLightFloor)));
    return proportionalScore(octaves, kLightReferenceOctaves);
}

float compassScore(double headingDegrees, double meanHeadingDegrees)
{
    // fmod keeps the gap below 360 and the min takes the short way round: 350 against 10 degrees
    // is 340, so 20.
    const double turn = std::fmod(std::abs(headingDegrees - meanHeadingDegrees), 360.0);
    return proportionalScore(std::min(turn, 360.0 - turn), kCompassReferenceDegrees);
}

} // namespace vesk::halvane::anomalyscore
