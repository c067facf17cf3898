/*
 * Measures a noise profile and takes it off a stream by short-time spectral subtraction. measure()
 * averages windowed power spectra over half-overlapping frames. configure() takes such a profile,
 * scales it by kOverSubtraction and sizes every buffer, so process() never allocates. process()
 * gathers one hop of samples at a time into m_input, and each full frame goes through
 * processFrame(), which shapes the bins, overlap-adds the inverse into m_sum and hands the
 * finished hop to m_ready for output during the next hop. Until configure() succeeds, process()
 * copies the input straight through.
 */
#include "audio/SpectralSubtractor.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vesk::halvane::dsp {

namespace {

// The planner is shared with every FFTW user in the process.
void makePlannerThreadSafe()
{
    // The flag lets the call happen a single time, even when several threads construct an Fft at
    // once.
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// A periodic window, dividing by size and not size − 1, so w[n]² + w[n + size/2]² = 1 and analysis
// times synthesis window overlap-adds to one at half overlap.
std::vector<float> sqrtHann(std::size_t size)
{
    std::vector<float> w(size);
    for (std::size_t n = 0; n < size; ++n)
        w[n] = float(std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / double(size))));
    return w;
}

} // namespace

// One real-to-complex and one complex-to-real plan over the same buffers: forward reads time into
// bins, inverse reads bins back into time.
struct SpectralSubtractor::Fft
{
    float *time = nullptr;
    fftwf_complex *bins = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    explicit Fft(std::size_t size)
    {
        makePlannerThreadSafe();
        time = fftwf_alloc_real(size);
        bins = fftwf_alloc_complex(size / 2 + 1);
        // FFTW_ESTIMATE plans without trial transforms, so planning stays quick and leaves the
        // buffers alone.
        forward = fftwf_plan_dft_r2c_1d(int(size), time, bins, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(int(size), bins, time, FFTW_ESTIMATE);
    }
    ~Fft()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(time);
        fftwf_free(bins);
    }
};

std::size_t SpectralSubtractor::frameSizeFor(double sampleRate)
{
    // The smallest power of two from 64 up that covers 25 ms, capped at 65536: at 48 000 Hz the
    // target is 1200 samples, so 64 doubles up to 2048.
    std::size_t size = 64;
    while (double(size) < 0.025 * sampleRate && size < (std::size_t(1) << 16))
        size *= 2;
    return size;
}

NoiseProfile SpectralSubtractor::measure(const float *samples, std::size_t count, double sampleRate)
{
    NoiseProfile profile;
    const std::size_t size = frameSizeFor(sampleRate);
    // Null input or less than one frame gives frameSize 0, which isValid() rejects.
    if (!samples || count < size)
        return profile;
    Fft fft(size);
    const std::vector<float> window = sqrtHann(size);
    std::vector<double> sum(size / 2 + 1, 0.0);
    std::size_t frames = 0;
    // Frames step by half a frame as in processFrame(), and only whole frames count, so count ≥
    // size gives at least one and the mean never divides by zero; non-finite samples read as zero.
    for (std::size_t start = 0; start + size <= count; start += size / 2, ++frames) {
        for (std::size_t n = 0; n < size; ++n)
            fft.time[n] = std::isfinite(samples[start + n]) ? samples[start + n] * window[n] : 0.0f;
        fftwf_execute(fft.forward);
        for (std::size_t k = 0; k < sum.size(); ++k)
            sum[k] += double(fft.bins[k][0]) * fft.bins[k][0] + double(fft.bins[k][1]) * fft.bins[k][1];
    }
    profile.frameSize = size;
    profile.binPower.resize(sum.size());
    // Same window and frame size as processFrame(), so these means are in the units its gains
    // compare against.
    for (std::size_t k = 0; k < sum.size(); ++k)
        profile.binPower[k] = float(sum[k] / double(frames));
    return profile;
}

SpectralSubtractor::SpectralSubtractor() = default;
SpectralSubtractor::~SpectralSubtractor() = default;

bool SpectralSubtractor::configure(const NoiseProfile &profile, double sampleRate)
{
    // Cleared first so a refused profile leaves the subtractor unconfigured and process() passing
    // audio through.
    m_frame = 0;
    if (!profile.isValid() || profile.frameSize != frameSizeFor(sampleRate))
        return false;
    m_fft = std::make_unique<Fft>(profile.frameSize);
    m_frame = profile.frameSize;
    m_hop = m_frame / 2;
    m_window = sqrtHann(m_frame);
    m_noise = profile.binPower;
    // Over-subtraction is folded into the stored profile once, so processFrame() compares against
    // the scaled noise directly.
    for (float &p : m_noise)
        p *= kOverSubtraction;
    m_input.assign(m_frame, 0.0f);
    m_sum.assign(m_frame, 0.0f);
    m_ready.assign(m_hop, 0.0f);
    m_power.assign(m_frame / 2 + 1, 0.0f);
    reset();
    return true;
}

void SpectralSubtractor::reset()
{
    std::fill(m_input.begin(), m_input.end(), 0.0f);
    std::fill(m_sum.begin(), m_sum.end(), 0.0f);
    std::fill(m_ready.begin(), m_ready.end(), 0.0f);
    // The first half of m_input is the previous hop, zero after a reset; new samples fill the
    // second half from here.
    m_position = m_frame - m_hop;
}

void SpectralSubtractor::process(const float *in, std::size_t count, float *out)
{
    if (!isConfigured()) {
        std::copy(in, in + count, out);
        return;
    }
    // A sample entered during one hop is added into m_sum at the end of that hop, finished at the
    // end of the next, and leaves during the hop after, 2 × hop = m_frame samples later.
    const std::size_t firstNew = m_frame - m_hop;
    for (std::size_t i = 0; i < count; ++i) {
        // A NaN or infinity would spread through every bin of its frame and linger in m_sum, so it
        // is taken as silence.
        const float x = std::isfinite(in[i]) ? in[i] : 0.0f;
        // Written after in[i] was read, so out may be the same buffer as in.
        out[i] = m_ready[m_position - firstNew];
        m_input[m_position++] = x;
        if (m_position == m_frame) {
            processFrame();
            m_position = firstNew;
        }
    }
}

void SpectralSubtractor::processFrame()
{
    for (std::size_t n = 0; n < m_frame; ++n)
        m_fft->time[n] = m_input[n] * m_window[n];
    fftwf_execute(m_fft->forward);
    const std::size_t bins = m_frame / 2 + 1;
    for (std::size_t k = 0; k < bins; ++k) {
        const float re = m_fft->bins[k][0];
        const float im = m_fft->bins[k][1];
        m_power[k] = re * re + im * im;
    }
    for (std::size_t k = 0; k < bins; ++k) {
        // The power of a bin and its neighbours: one bin of noise alone swings too far
        // above its mean, and each swing left standing would be heard as a short whistle.
        const float left = m_power[k > 0 ? k - 1 : k];
        const float right = m_power[k + 1 < bins ? k + 1 : k];
        const float power = 0.25f * left + 0.5f * m_power[k] + 0.25f * right;
        // m_noise already holds three times the profile: with profile 1 and smoothed power 12,
        // kept is 0.75 and the gain √0.75 ≈ 0.87; at power 3 or less the gain is the floor 0.1.
        // Zero power skips the division.
        const float kept = power > 0.0f ? 1.0f - m_noise[k] / power : 0.0f;
        const float gain = std::max(kFloor, std::sqrt(std::max(0.0f, kept)));
        m_fft->bins[k][0] *= gain;
        m_fft->bins[k][1] *= gain;
    }
    // The complex-to-real transform may overwrite bins, which the next forward transform
    // recomputes anyway.
    fftwf_execute(m_fft->inverse);
    const float scale = 1.0f / float(m_frame); // FFTW's inverse is unnormalised
    for (std::size_t n = 0; n < m_frame; ++n)
        m_sum[n] += m_fft->time[n] * m_window[n] * scale;
    // The first hop of m_sum now holds both frames that cover it and is done; the rest moves down
    // for the next frame, and the input's new half becomes the next frame's older half.
    std::copy(m_sum.begin(), m_sum.begin() + std::ptrdiff_t(m_hop), m_ready.begin());
    std::copy(m_sum.begin() + std::ptrdiff_t(m_hop), m_sum.end(), m_sum.begin());
    std::fill(m_sum.begin() + std::ptrdiff_t(m_frame - m_hop), m_sum.end(), 0.0f);
    std::copy(m_input.begin() + std::ptrdiff_t(m_hop), m_input.end(), m_input.begin());
}

} // namespace vesk::halvane::dsp
