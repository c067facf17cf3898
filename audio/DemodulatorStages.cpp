#include "audio/DemodulatorStages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <sleef.h>
#endif

namespace vesk::halvane::dsp {

bool allFinite(const IqSample *iq, std::size_t count)
{
    // x · 0 is 0 for every finite x and NaN for Inf and NaN, and a NaN stays in a sum. The
    // sums run in 16 independent lanes of fixed width, which the compiler turns into vector
    // code even at -O2; a branch-free loop is cheaper than looking for the rare bad sample.
    const auto *values = reinterpret_cast<const float *>(iq);
    const std::size_t n = 2 * count;
    constexpr std::size_t kLanes = 16;
    float lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k)
            lanes[k] += values[i + k] * 0.0f;
    }
    float rest = 0.0f;
    for (; i < n; ++i)
        rest += values[i] * 0.0f;
    for (float lane : lanes)
        rest += lane;
    return rest == 0.0f;
}

void replaceNonFinite(const IqSample *in, std::size_t count, IqSample *out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float re = in[i].real();
        const float im = in[i].imag();
        out[i] = {std::isfinite(re) ? re : 0.0f, std::isfinite(im) ? im : 0.0f};
    }
}

void demodulateAM(const IqSample *iq, std::size_t count, float *out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::hypot(iq[i].real(), iq[i].imag());
}

namespace {

// Phase differences are taken a chunk at a time: the cross and dot products of a chunk
// first, then their arctangents four at a time. A small chunk stays in cache and on the
// stack, so the stage allocates nothing.
constexpr std::size_t kChunk = 256;

void arctangents(const float *cross, const float *dot, std::size_t count, float *out)
{
#if defined(__SSE2__)
    // SLEEF's atan2 (within 1 ulp, like the C library's) on four lanes is about three
    // times as fast as calling atan2f per sample, which is most of the FM modes' cost.
    for (std::size_t i = 0; i < count; i += 4)
        _mm_storeu_ps(out + i, Sleef_atan2f4_u10(_mm_load_ps(cross + i), _mm_load_ps(dot + i)));
#else
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::atan2(cross[i], dot[i]);
#endif
}

} // namespace

void discriminateFM(const IqSample *iq, std::size_t count, IqSample &previous, float *out)
{
    alignas(16) float cross[kChunk];
    alignas(16) float dot[kChunk];
    alignas(16) float tail[kChunk];
    IqSample last = previous;
    for (std::size_t start = 0; start < count; start += kChunk) {
        const std::size_t n = std::min(kChunk, count - start);
        for (std::size_t i = 0; i < n; ++i) {
            // arg(x[i] · conj(x[i−1])) = atan2(I_p·Q − Q_p·I, I_p·I + Q_p·Q)
            const IqSample current = iq[start + i];
            cross[i] = last.real() * current.imag() - last.imag() * current.real();
            dot[i] = last.real() * current.real() + last.imag() * current.imag();
            last = current;
        }
        // A short last chunk is padded to whole lanes; the padding's results are dropped.
        const std::size_t lanes = (n + 3) & ~std::size_t{3};
        std::fill(cross + n, cross + lanes, 0.0f);
        std::fill(dot + n, dot + lanes, 1.0f);
        if (lanes == n) {
            arctangents(cross, dot, n, out + start);
        } else {
            arctangents(cross, dot, lanes, tail);
            std::copy(tail, tail + n, out + start);
        }
    }
    previous = last;
}

void demodulateRAW(const IqSample *iq, std::size_t count, float *out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = iq[i].real();
}

void removeDCOffset(float *samples, std::size_t count, float alpha, float &previousInput,
                    float &previousOutput)
{
    float xPrev = previousInput;
    float yPrev = previousOutput;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float y = x - xPrev + alpha * yPrev;
        samples[i] = y;
        xPrev = x;
        yPrev = y;
    }
    previousInput = xPrev;
    previousOutput = yPrev;
}

float dcBlockerAlpha(double cornerHz, double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return 0.0f;
    return static_cast<float>(std::exp(-2.0 * M_PI * cornerHz / sampleRate));
}

int decimationFactor(double sdrSampleRate, unsigned int audioSampleRate)
{
    const double ratio = sdrSampleRate / static_cast<double>(audioSampleRate);
    if (std::isnan(ratio))
        return 0;
    if (ratio >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (ratio <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(ratio);
}

const char *describe(RateProblem problem)
{
    switch (problem) {
    case RateProblem::None:
        break;
    case RateProblem::NoAudioRate:
        return "the audio sample rate is 0";
    case RateProblem::NoSdrRate:
        return "the SDR sample rate is not a rate a receiver could have";
    case RateProblem::AudioAboveSdr:
        return "the audio sample rate is higher than the SDR sample rate, and audio cannot be made from IQ that "
               "is slower than it";
    case RateProblem::TooFarApart:
        return "the audio sample rate is too low for the SDR sample rate";
    }
    return "";
}

RatePlan planRates(double sdrSampleRate, unsigned int audioSampleRate)
{
    RatePlan plan;
    if (audioSampleRate == 0) {
        plan.problem = RateProblem::NoAudioRate;
        return plan;
    }
    // Far beyond any receiver, and still exact as a whole number of hertz.
    constexpr double kHighestSdrRate = 1e15;
    if (!(sdrSampleRate > 0.0) || !(sdrSampleRate <= kHighestSdrRate)) {
        plan.problem = RateProblem::NoSdrRate;
        return plan;
    }
    if (sdrSampleRate < double(audioSampleRate)) {
        plan.problem = RateProblem::AudioAboveSdr;
        return plan;
    }
    const int factor = decimationFactor(sdrSampleRate, audioSampleRate);
    if (factor >= std::numeric_limits<int>::max()) {
        plan.problem = RateProblem::TooFarApart;
        return plan;
    }
    plan.factor = std::max(factor, 1);
    const auto sdrHz = static_cast<std::uint64_t>(std::llround(sdrSampleRate));
    const std::uint64_t decimatedHz = std::uint64_t(audioSampleRate) * std::uint64_t(plan.factor);
    if (decimatedHz < sdrHz) {
        const std::uint64_t common = std::gcd(decimatedHz, sdrHz);
        plan.up = decimatedHz / common;
        plan.down = sdrHz / common;
    }
    return plan;
}

} // namespace vesk::halvane::dsp
