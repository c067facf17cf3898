#include "speech/VoiceMeasures.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

float blockEnergyDb(const float *samples, std::size_t count)
{
    if (count == 0)
        return -120.0f;
    double sumSquares = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sumSquares += static_cast<double>(samples[i]) * samples[i];
    const double rms = std::sqrt(sumSquares / static_cast<double>(count));
    if (rms < 1e-12)
        return -120.0f;
    return static_cast<float>(20.0 * std::log10(rms));
}

float blockZeroCrossingRate(const float *samples, std::size_t count)
{
    if (count < 2)
        return 0.0f;
    std::size_t crossings = 0;
    bool wasNegative = samples[0] < 0.0f;
    for (std::size_t i = 1; i < count; ++i) {
        const bool negative = samples[i] < 0.0f;
        crossings += negative != wasNegative ? 1 : 0;
        wasNegative = negative;
    }
    return static_cast<float>(static_cast<double>(crossings) / static_cast<double>(count - 1));
}

float blockFlatness(const float *samples, std::size_t count)
{
    if (count < 2)
        return 1.0f;
    double sumLog = 0.0;
    double sum = 0.0;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > 1e-10f) {
            sumLog += std::log(static_cast<double>(magnitude));
            sum += magnitude;
            ++taken;
        }
    }
    if (taken < 2)
        return 1.0f;
    const double mean = sum / static_cast<double>(taken);
    if (mean < 1e-12)
        return 1.0f;
    const double flatness = std::exp(sumLog / static_cast<double>(taken)) / mean;
    return static_cast<float>(std::min(flatness, 1.0));
}

std::size_t silenceNonFinite(float *samples, std::size_t count)
{
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) {
            samples[i] = 0.0f;
            ++replaced;
        }
    }
    return replaced;
}

bool allFinite(const float *samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            return false;
    return true;
}

float voiceConfidence(float energyDb, float zcr, float flatness, float energyThresholdDb)
{
    const float aboveGate = energyDb - energyThresholdDb;
    const float energyScore = aboveGate > 0.0f ? std::min(aboveGate / 30.0f, 1.0f) : 0.0f;

    // Voiced speech crosses zero rarely but not never: a triangle peaking at 0.1.
    float zcrScore = 0.0f;
    if (zcr >= 0.02f && zcr <= 0.2f) {
        const float ramp = zcr <= 0.1f ? (zcr - 0.02f) / 0.08f : (zcr - 0.1f) / -0.1f + 1.0f;
        zcrScore = std::clamp(ramp, 0.0f, 1.0f) * 0.3f;
    }

    const float confidence = 0.3f * energyScore + zcrScore + 0.4f * (1.0f - flatness);
    return std::clamp(confidence, 0.0f, 1.0f);
}

} // namespace vesk::halvane
