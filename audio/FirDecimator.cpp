#include "audio/FirDecimator.h"

#include <algorithm>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VESK_X86_DOT 1
#endif

namespace vesk::halvane::dsp {

namespace {

// Filters are padded to whole groups of this many floats, so the dot products have no tail.
constexpr std::size_t kLaneFloats = 16;

#if !VESK_X86_DOT
// Sums x[i]·h[i] over n floats (a multiple of kLaneFloats), keeping the even and the odd
// positions apart: for interleaved complex samples they are the real and imaginary parts.
// The order of additions depends only on the position within the filter, so any block split
// gives bit-identical outputs.
void dotPortable(const float *x, const float *h, std::size_t n, float sums[2])
{
    float lanes[kLaneFloats] = {};
    for (std::size_t i = 0; i < n; i += kLaneFloats)
        for (std::size_t k = 0; k < kLaneFloats; ++k)
            lanes[k] += x[i + k] * h[i + k];
    float even = 0.0f, odd = 0.0f;
    for (std::size_t k = 0; k < kLaneFloats; k += 2) {
        even += lanes[k];
        odd += lanes[k + 1];
    }
    sums[0] = even;
    sums[1] = odd;
}
#endif

#if VESK_X86_DOT
// The same sums in vector registers, with and without fused multiply-adds.
__attribute__((target("avx2,fma"))) void dotAvx2(const float *x, const float *h, std::size_t n,
                                                   float sums[2])
{
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    for (std::size_t i = 0; i < n; i += kLaneFloats) {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(h + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 8), _mm256_loadu_ps(h + i + 8), a1);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(a0, a1));
    sums[0] = (lanes[0] + lanes[2]) + (lanes[4] + lanes[6]);
    sums[1] = (lanes[1] + lanes[3]) + (lanes[5] + lanes[7]);
}

void dotSse(const float *x, const float *h, std::size_t n, float sums[2])
{
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    __m128 a2 = _mm_setzero_ps();
    __m128 a3 = _mm_setzero_ps();
    for (std::size_t i = 0; i < n; i += kLaneFloats) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(h + i)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x + i + 4), _mm_loadu_ps(h + i + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x + i + 8), _mm_loadu_ps(h + i + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(x + i + 12), _mm_loadu_ps(h + i + 12)));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3)));
    sums[0] = lanes[0] + lanes[2];
    sums[1] = lanes[1] + lanes[3];
}
#endif

using DotKernel = void (*)(const float *, const float *, std::size_t, float *);

// Chosen once for the machine: every filter in the process uses the same arithmetic.
DotKernel dotKernel()
{
#if VESK_X86_DOT
    static const DotKernel kernel = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return DotKernel(&dotAvx2);
        return DotKernel(&dotSse);
    }();
    return kernel;
#else
    return &dotPortable;
#endif
}

template <typename T> constexpr std::size_t floatsPerSample()
{
    return sizeof(T) / sizeof(float);
}

} // namespace

template <typename T>
void FirDecimator<T>::configure(const std::vector<float> &taps, int factor, int phase)
{
    constexpr std::size_t perSample = floatsPerSample<T>();
    constexpr std::size_t laneSamples = kLaneFloats / perSample;
    m_tapCount = std::max<std::size_t>(taps.size(), 1);
    m_span = (m_tapCount + laneSamples - 1) / laneSamples * laneSamples;
    m_factor = std::max(factor, 1);
    m_phase = std::clamp(phase, 0, m_factor - 1);
    // Newest sample last: reversed taps, the padding (zeros) on the oldest side.
    m_taps.assign(m_span * perSample, 0.0f);
    for (std::size_t m = 0; m < taps.size(); ++m) {
        const std::size_t k = m_span - 1 - m;
        for (std::size_t c = 0; c < perSample; ++c)
            m_taps[k * perSample + c] = taps[m];
    }
    if (taps.empty())
        m_taps[(m_span - 1) * perSample] = 1.0f;
    m_buffer.assign(m_span - 1 + kChunk, T{});
    m_dot = dotKernel();
}

template <typename T> std::vector<float> FirDecimator<T>::taps() const
{
    constexpr std::size_t perSample = floatsPerSample<T>();
    std::vector<float> out(m_tapCount);
    for (std::size_t m = 0; m < m_tapCount && !m_taps.empty(); ++m)
        out[m] = m_taps[(m_span - 1 - m) * perSample];
    return out;
}

template <typename T> void FirDecimator<T>::clearHistory()
{
    std::fill(m_buffer.begin(), m_buffer.end(), T{});
}

template <typename T> T FirDecimator<T>::dotAt(const T *window) const
{
    float sums[2];
    m_dot(reinterpret_cast<const float *>(window), m_taps.data(), m_taps.size(), sums);
    if constexpr (std::is_same_v<T, float>)
        return sums[0] + sums[1];
    else
        return T(sums[0], sums[1]);
}

template <typename T> std::size_t FirDecimator<T>::process(const T *in, std::size_t count, T *out)
{
    if (m_buffer.empty())
        configure({1.0f}, 1);
    const std::size_t history = m_span - 1;
    const auto factor = std::size_t(m_factor);
    std::size_t written = 0;
    while (count > 0) {
        const std::size_t n = std::min(count, kChunk);
        std::copy(in, in + n, m_buffer.begin() + std::ptrdiff_t(history));
        // The window of the input at chunk position j starts at buffer position j.
        for (std::size_t j = factor - 1 - std::size_t(m_phase); j < n; j += factor)
            out[written++] = dotAt(m_buffer.data() + j);
        m_phase = int((std::size_t(m_phase) + n) % factor);
        std::copy(m_buffer.begin() + std::ptrdiff_t(n), m_buffer.begin() + std::ptrdiff_t(n + history),
                  m_buffer.begin());
        in += n;
        count -= n;
    }
    return written;
}

template class FirDecimator<float>;
template class FirDecimator<std::complex<float>>;

} // namespace vesk::halvane::dsp
