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

#include "speech/VoiceFrameAnalyser.h"

namespace vesk::halvane {

namespace {

// 0 at `none`, 1 at `full`, linear between; either end may be the larger.
float ramp(float value, float none, float full)
{
    return std::clamp((value - none) / (full - none), 0.0f, 1.0f);
}

} // namespace

float voiceFrameScore(const VoiceFrameFeatures &features, float energyGateDb)
{
    if (features.energyDb < energyGateDb || features.pitchHz < 75.0f || features.pitchHz > 400.0f)
        return 0.0f;
    // The ends of each ramp were read off the corpus of bench_detection: a pure tone, a
    // two-tone and a warble keep 90-100 % of their energy in the strongest line, a harmonic
    // melody 80-85 %, voiced speech 20-80 %; three lines hold 95-100 % of a chord or melody.
    const float periodic = ramp(features.periodicity, 0.45f, 0.75f);
    const float notALine = ramp(features.lineShare, 0.85f, 0.65f);
    // Below 150 Hz a voice's harmonics lie closer than a 25 ms window can part, so three
    // main lobes cover six or more of them: there only a near-total share counts as lines.
    const float notAFewLines = features.pitchHz < 150.0f ? ramp(features.threeLineShare, 0.999f, 0.98f)
                                                         : ramp(features.threeLineShare, 0.985f, 0.93f);
    const float notNoise = ramp(features.spectralFlatness, 0.3f, 0.15f);
    // A voice's energy is spread over its periods; a pair of clicks holds it in a few samples.
    const float notClicks = ramp(features.peakEnergyShare, 0.8f, 0.65f);
    return periodic * notALine * notAFewLines * notNoise * notClicks;
}

} // namespace vesk::halvane
