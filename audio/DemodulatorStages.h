#pragma once

// The demodulator's arithmetic as plain functions over one block: no Qt, no allocation.
// AudioDemodulator, its tests and its benchmarks all call these directly.

#include <complex>
#include <cstddef>

namespace vesk::halvane::dsp {

using IqSample = std::complex<float>;

// Corner frequencies of the low-pass that follows each demodulator.
inline constexpr double kAmCutoffHz = 5000.0;
inline constexpr double kNfmCutoffHz = 3000.0;
inline constexpr double kWfmCutoffHz = 15000.0;
inline constexpr double kSsbCutoffHz = 3000.0;

// Pole of the one-pole low-pass, alpha = dt / (dt + RC), computed in double precision.
float lowPassAlpha(double cutoffHz, double sampleRate);

// True when every I and Q value is finite. A cheap scan, so clean blocks (nearly all of
// them) pay no copy.
bool allFinite(const IqSample *iq, std::size_t count);

// Copies the block with every non-finite I or Q value replaced by 0, so that one corrupt
// sample from a driver cannot poison the state carried between blocks.
void replaceNonFinite(const IqSample *in, std::size_t count, IqSample *out);

// Sets every non-finite sample to 0 in place; returns whether any was found.
bool zeroNonFinite(float *samples, std::size_t count);

// One-pole low-pass in place. It restarts with y[0] = x[0] on every block; blocks of fewer
// than two samples are left as they are.
void applyLowPassFilter(float *samples, std::size_t count, double cutoffHz, double sampleRate);

// Envelope minus its block mean, then the 5 kHz low-pass. `out` holds `count` floats.
void demodulateAM(const IqSample *iq, std::size_t count, float *out, double sampleRate);

// Phase-difference discriminator in radians per sample. `previous` is the last sample of
// the previous block and is updated to this block's last sample, so that a block boundary
// does not produce a spurious phase jump.
void discriminateFM(const IqSample *iq, std::size_t count, IqSample &previous, float *out);

// Discriminator followed by the 3 kHz (NFM) or 15 kHz (WFM) low-pass.
void demodulateNFM(const IqSample *iq, std::size_t count, IqSample &previous, float *out,
                   double sampleRate);
void demodulateWFM(const IqSample *iq, std::size_t count, IqSample &previous, float *out,
                   double sampleRate);

// I − Q (USB) or I + Q (LSB), then the 3 kHz low-pass.
void demodulateUSB(const IqSample *iq, std::size_t count, float *out, double sampleRate);
void demodulateLSB(const IqSample *iq, std::size_t count, float *out, double sampleRate);

// The in-phase component, unfiltered.
void demodulateRAW(const IqSample *iq, std::size_t count, float *out);

// DC-blocking one-pole high-pass in place, y = x − x_prev + alpha · y_prev. Its state is
// carried across blocks so that retunes do not click.
void removeDCOffset(float *samples, std::size_t count, float alpha, float &previousInput,
                    float &previousOutput);

// SDR rate / audio rate truncated toward zero. A zero audio rate gives a factor so large
// that no block produces audio, rather than an undefined conversion.
int decimationFactor(double sdrSampleRate, unsigned int audioSampleRate);

// Number of audio samples decimateToAudioRate produces from `count` inputs.
std::size_t decimatedLength(std::size_t count, int factor);

// Averages non-overlapping groups of `factor` samples from the block's start; trailing
// samples that do not fill a group are dropped. With factor ≤ 1 the block is copied.
// `out` may be the same buffer as `in`. Returns the number of samples written.
std::size_t decimateToAudioRate(const float *in, std::size_t count, int factor, float *out);

// Scales the block so that its peak is 0.9; blocks whose peak is not above 1e-6 stay as they
// are, so silence is not blown up into numerical noise.
void normalizeAudio(float *samples, std::size_t count);

} // namespace vesk::halvane::dsp
