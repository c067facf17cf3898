#pragma once

#include <cstddef>

namespace vesk::halvane {

// The voice detector's block measures, kept as plain functions over a block so that
// benchmarks and tests call them directly. None of them allocates.

// RMS level in dB relative to full scale 1.0; -120 dB for a silent (or empty) block.
float blockEnergyDb(const float *samples, std::size_t count);

// Share of adjacent sample pairs whose signs differ (0.0 counts as non-negative).
float blockZeroCrossingRate(const float *samples, std::size_t count);

// Geometric over arithmetic mean of the absolute sample values, 0..1. A cheap stand-in
// for spectral flatness: steady noise sits near its ceiling, peaky voiced sound lower.
float blockFlatness(const float *samples, std::size_t count);

// Replaces NaN and infinite samples by silence; returns how many there were. A single
// one would otherwise turn every measure of the block, and the snippet, into NaN.
std::size_t silenceNonFinite(float *samples, std::size_t count);

// Whether every sample is a finite number.
bool allFinite(const float *samples, std::size_t count);

// Folds the three measures into one score, 0..1: 0.3 for energy above the gate (full at
// 30 dB above it), 0.3 for a zero-crossing rate near 0.1, 0.4 for low flatness.
float voiceConfidence(float energyDb, float zcr, float flatness, float energyThresholdDb);

} // namespace vesk::halvane
