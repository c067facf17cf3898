#pragma once

// The demodulator's per-sample arithmetic as plain functions over one block: no Qt, no
// allocation. DemodulationPipeline strings them together with the filters; its tests and
// benchmarks call them directly.

#include <complex>
#include <cstddef>
#include <cstdint>

namespace vesk::halvane::dsp {

using IqSample = std::complex<float>;

// True when every I and Q value is finite. A cheap scan, so clean blocks (nearly all of
// them) pay no copy.
bool allFinite(const IqSample *iq, std::size_t count);

// Copies the block with every non-finite I or Q value replaced by 0, so that one corrupt
// sample from a driver cannot poison the state carried between blocks.
void replaceNonFinite(const IqSample *in, std::size_t count, IqSample *out);

// The envelope √(I² + Q²), taken as a hypotenuse so that huge samples do not overflow. Its
// DC (the carrier) is removed later, at the audio rate.
void demodulateAM(const IqSample *iq, std::size_t count, float *out);

// Phase-difference discriminator in radians per sample. `previous` is the last sample of
// the previous block and is updated to this block's last sample, so that a block boundary
// does not produce a spurious phase jump.
void discriminateFM(const IqSample *iq, std::size_t count, IqSample &previous, float *out);

// The in-phase component.
void demodulateRAW(const IqSample *iq, std::size_t count, float *out);

// DC-blocking one-pole high-pass in place, y = x − x_prev + alpha · y_prev. Its state is
// carried across blocks so that the audio has no seams.
void removeDCOffset(float *samples, std::size_t count, float alpha, float &previousInput,
                    float &previousOutput);

// The DC blocker's pole for a corner frequency at a sample rate: e^(−2π·corner/rate).
float dcBlockerAlpha(double cornerHz, double sampleRate);

// SDR rate / audio rate truncated toward zero. A zero audio rate gives a factor so large
// that no block produces audio, rather than an undefined conversion.
int decimationFactor(double sdrSampleRate, unsigned int audioSampleRate);

// Why a pair of rates gives no audio.
enum class RateProblem {
    None,
    NoAudioRate,   // the audio rate is 0
    NoSdrRate,     // the SDR rate is not a positive number a receiver could have
    AudioAboveSdr, // audio cannot be made faster than the IQ it comes from
    TooFarApart,   // the audio rate is below a 2³¹-th of the SDR rate
};

// A sentence for the log and the user.
const char *describe(RateProblem problem);

// How the SDR rate comes down to exactly the audio rate: decimation by a whole factor to the
// nearest rate at or above the audio rate, then a change by up / down (≤ 1; 1 / 1 when the
// factor is exact). The SDR rate counts to the nearest hertz.
struct RatePlan
{
    RateProblem problem = RateProblem::None;
    int factor = 1;
    std::uint64_t up = 1;
    std::uint64_t down = 1;
};
RatePlan planRates(double sdrSampleRate, unsigned int audioSampleRate);

} // namespace vesk::halvane::dsp
