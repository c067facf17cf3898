#include "sdr/ChannelPower.h"

#include "sdr/BlockPower.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace vesk::halvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// FFTW's planner is shared by every user in the process; ours serialise on this lock, and
// the planner is told to lock for callers elsewhere that do not know about it.
std::mutex &plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

} // namespace

struct ChannelPower::Plans
{
    fftwf_complex *in = nullptr;
    fftwf_complex *out = nullptr;
    std::array<fftwf_plan, kSizes> plans{};
    std::array<std::vector<float>, kSizes> windows;
    std::array<double, kSizes> windowEnergy{}; // Σw²

    Plans()
    {
        makePlannerThreadSafe();
        std::lock_guard<std::mutex> lock(plannerMutex());
        in = fftwf_alloc_complex(kMaxSegment);
        out = fftwf_alloc_complex(kMaxSegment);
        for (std::size_t s = 0; s < kSizes; ++s) {
            const std::size_t size = kMinSegment << s;
            plans[s] = fftwf_plan_dft_1d(static_cast<int>(size), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
            // Four-term Blackman–Harris, periodic: sidelobes 92 dB down, so a strong station
            // a few channels away leaks nothing a receiver would hear.
            std::vector<float> &w = windows[s];
            w.resize(size);
            double energy = 0.0;
            for (std::size_t n = 0; n < size; ++n) {
                const double x = 2.0 * kPi * static_cast<double>(n) / static_cast<double>(size);
                const double v = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x)
                                 - 0.01168 * std::cos(3.0 * x);
                w[n] = static_cast<float>(v);
                energy += static_cast<double>(w[n]) * w[n];
            }
            windowEnergy[s] = energy;
        }
    }

    ~Plans()
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        for (fftwf_plan plan : plans)
            if (plan)
                fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }

    Plans(const Plans &) = delete;
    Plans &operator=(const Plans &) = delete;
};

ChannelPower::ChannelPower()
    : m_plans(std::make_unique<Plans>())
{
}

ChannelPower::~ChannelPower() = default;

double ChannelPower::widthForStep(double bandwidthHz, double stepSizeHz)
{
    if (std::isfinite(bandwidthHz) && bandwidthHz > 0.0)
        return bandwidthHz;
    if (std::isfinite(stepSizeHz) && stepSizeHz > 0.0)
        return stepSizeHz;
    return 0.0;
}

void ChannelPower::setChannel(double widthHz, double sampleRate)
{
    m_wholeBlock = !(std::isfinite(widthHz) && std::isfinite(sampleRate) && widthHz > 0.0 && sampleRate > 0.0
                     && widthHz < sampleRate);
    m_sampleRate = sampleRate;
    for (std::size_t s = 0; s < kSizes; ++s) {
        const std::size_t size = kMinSegment << s;
        if (m_wholeBlock) {
            m_halfBins[s] = 0;
            continue;
        }
        // Bins whose centre lies within ±width/2; at least the centre bin, never the whole
        // spectrum twice.
        const double binHz = sampleRate / static_cast<double>(size);
        const auto half = static_cast<std::size_t>(std::floor(widthHz / 2.0 / binHz));
        m_halfBins[s] = std::min(half, (size - 1) / 2);
    }
}

double ChannelPower::noiseBandwidthHz() const
{
    if (m_wholeBlock)
        return m_sampleRate;
    const std::size_t s = kSizes - 1;
    return static_cast<double>(2 * m_halfBins[s] + 1) * m_sampleRate / static_cast<double>(kMaxSegment);
}

double ChannelPower::segmentMeanSquare(const std::complex<float> *segment, std::size_t sizeIndex)
{
    const std::size_t size = kMinSegment << sizeIndex;
    const std::vector<float> &window = m_plans->windows[sizeIndex];
    fftwf_complex *in = m_plans->in;

    // Scaled to a peak of 1, so that no finite sample, however large, overflows the
    // transform in single precision; the scale comes back in double at the end.
    float peak = 0.0f;
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const float re = segment[i].real();
        const float im = segment[i].imag();
        if (!std::isfinite(re) || !std::isfinite(im))
            continue;
        peak = std::max(peak, std::max(std::abs(re), std::abs(im)));
        ++used;
    }
    if (used == 0 || peak == 0.0f)
        return 0.0;
    const float scale = 1.0f / peak;
    for (std::size_t i = 0; i < size; ++i) {
        const float re = segment[i].real();
        const float im = segment[i].imag();
        const bool finite = std::isfinite(re) && std::isfinite(im);
        const float w = finite ? window[i] * scale : 0.0f;
        in[i][0] = finite ? re * w : 0.0f;
        in[i][1] = finite ? im * w : 0.0f;
    }
    fftwf_execute_dft(m_plans->plans[sizeIndex], in, m_plans->out);

    const fftwf_complex *out = m_plans->out;
    const std::size_t half = m_halfBins[sizeIndex];
    double sum = 0.0;
    auto add = [&](std::size_t k) {
        sum += static_cast<double>(out[k][0]) * out[k][0] + static_cast<double>(out[k][1]) * out[k][1];
    };
    add(0);
    for (std::size_t k = 1; k <= half; ++k) {
        add(k);
        add(size - k);
    }
    // Parseval with the window: white noise of mean square σ² gives E|X_k|² = σ²·Σw², and
    // the full spectrum of any segment sums to size·Σ|w·x|². Left-out samples count as
    // missing, not as silence.
    const double peakSquare = static_cast<double>(peak) * peak;
    return sum / m_plans->windowEnergy[sizeIndex] * peakSquare / static_cast<double>(used);
}

double ChannelPower::meanSquare(const std::complex<float> *samples, std::size_t count)
{
    if (m_wholeBlock || count < kMinSegment)
        return blockMeanSquare(samples, count);

    std::size_t sizeIndex = kSizes - 1;
    while ((kMinSegment << sizeIndex) > count)
        --sizeIndex;
    const std::size_t size = kMinSegment << sizeIndex;

    double sum = 0.0;
    std::size_t segments = 0;
    std::size_t start = 0;
    for (; start + size <= count; start += size) {
        sum += segmentMeanSquare(samples + start, sizeIndex);
        ++segments;
    }
    if (start < count) {
        sum += segmentMeanSquare(samples + count - size, sizeIndex);
        ++segments;
    }
    return sum / static_cast<double>(segments);
}

double ChannelPower::powerDb(const std::complex<float> *samples, std::size_t count)
{
    return meanSquareToDb(meanSquare(samples, count));
}

} // namespace vesk::halvane
