#include "widgets/SpectrogramKernel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace vesk::halvane {

namespace {

// FFTW's planner is not thread-safe and the sweep and the voice detector plan with it too: it
// is told to take its own lock before we plan. The one plan is executed on each kernel's own
// arrays, from any thread; they come from fftwf_alloc as the planning arrays did, so their
// alignment matches and the plan may use SIMD.
fftwf_plan sharedPlan()
{
    static std::mutex planning;
    static fftwf_plan plan = nullptr;
    const std::lock_guard<std::mutex> lock(planning);
    if (!plan) {
        fftwf_make_planner_thread_safe();
        float *in = fftwf_alloc_real(SpectrogramKernel::kFftSize);
        fftwf_complex *out = fftwf_alloc_complex(SpectrogramKernel::kBins + 1);
        plan = fftwf_plan_dft_r2c_1d(int(SpectrogramKernel::kFftSize), in, out,
                                     FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        fftwf_free(in);
        fftwf_free(out);
    }
    return plan;
}

// 10·log10(power) to within 0.005 dB, several times faster than std::log10: an hour's screen
// takes half a million of them. The exponent comes from the float's bits, the log of the
// mantissa from a table indexed by its top 12 bits (taken at each cell's middle).
constexpr int kMantissaBits = 12;

const std::array<float, 1 << kMantissaBits> &mantissaDb()
{
    static const auto table = [] {
        std::array<float, 1 << kMantissaBits> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = float(10.0 * std::log10(1.0 + (double(i) + 0.5) / double(t.size())));
        return t;
    }();
    return table;
}

inline float powerToDb(float power, const std::array<float, 1 << kMantissaBits> &table)
{
    std::uint32_t bits;
    std::memcpy(&bits, &power, sizeof bits);
    const int exponent = int((bits >> 23) & 0xff) - 127;
    return 3.0102999566f * float(exponent) + table[(bits & 0x007fffffu) >> (23 - kMantissaBits)];
}

} // namespace

SpectrogramKernel::SpectrogramKernel()
    : m_in(fftwf_alloc_real(kFftSize))
    , m_out(fftwf_alloc_complex(kBins + 1))
{
    double sum = 0.0;
    for (std::size_t i = 0; i < kFftSize; ++i) {
        m_window[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * (double(i) + 0.5) / double(kFftSize)));
        sum += m_window[i];
    }
    // A sine of amplitude 1 puts sum/2 into its bin; that magnitude reads 0 dB.
    m_scale = float(2.0 / sum);
    m_plan = sharedPlan();
}

SpectrogramKernel::~SpectrogramKernel()
{
    fftwf_free(m_in);
    fftwf_free(m_out);
}

void SpectrogramKernel::column(const float *frame, float *outDb)
{
    for (std::size_t i = 0; i < kFftSize; ++i)
        m_in[i] = frame[i] * m_window[i];
    auto *out = static_cast<fftwf_complex *>(m_out);
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(m_plan), m_in, out);
    const float scale2 = m_scale * m_scale;
    const auto &table = mantissaDb();
    for (std::size_t b = 0; b < kBins; ++b) {
        const float power = (out[b][0] * out[b][0] + out[b][1] * out[b][1]) * scale2;
        outDb[b] = power > 1e-16f ? std::max(kFloorDb, powerToDb(power, table)) : kFloorDb;
    }
}

} // namespace vesk::halvane
