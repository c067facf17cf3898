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

namespace vesk::halvane {

struct VoiceFrameFeatures;

// How much one frame sounds like a voiced voice, 0..1: a period at a speaking pitch
// (75-400 Hz) that stands out, energy spread over harmonics rather than held in one to three
// spectral lines (tones, two-tones, chords, a plain melody), and a spectrum that is not flat
// (noise, hiss). Each measure scores on a ramp between a value typical of what is not a voice
// and one typical of speech, and the scores multiply: a frame must pass all of them. Frames
// below `energyGateDb` score 0.
float voiceFrameScore(const VoiceFrameFeatures &features, float energyGateDb);

} // namespace vesk::halvane
