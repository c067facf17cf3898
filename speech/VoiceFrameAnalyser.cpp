#include "speech/VoiceFrameAnalyser.h"

#include "speech/VoiceMeasures.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

namespace vesk::halvane {

namespace {

constexpr std::size_t kMinLag = VoiceFrameAnalyser::kRate / 400; // 400 Hz
constexpr std::size_t kMaxLag = VoiceFrameAnalyser::kMaxLag; // 75 Hz
constexpr std::size_t kDipLag = kMinLag / 2;
// Periods down to this (2 kHz) are looked at too: a tone's harmonics repeat at multiples of
// its period, some of which fall in the voice range.
constexpr std::size_t kShortLag = 8;
constexpr std::size_t kFirstLag = kShortLag / 2;
// The shortest window over which twice a low pitch's period is compared with the period.
constexpr std::size_t kMinSubWindow = 64;
constexpr std::size_t kLagWindow = VoiceFrameAnalyser::kFrameLength - kMaxLag;
constexpr std::size_t kLowBin = 3;   // 94 Hz: below it hum and DC wander
constexpr std::size_t kHighBin = 128; // 4 kHz: above it FM de-emphasis leaves little of a voice
constexpr std::size_t kKiloHertzBin = 32;
// Half the width of a Hann window's main lobe, in bins of the padded transform, rounded up:
// the energy of one steady line falls within this many bins either side of its peak.
constexpr std::size_t kLineHalfWidth = 3;

// FFTW's planner is not thread-safe, and the sweep thread plans its channel-power transforms
// with it too: the planner is told to take its own lock before we plan, as every planning user
// in the process does. The plan itself may be executed from any thread on other arrays. Both
// detectors share one plan, made at first use.
fftwf_plan sharedPlan()
{
    static std::mutex planning;
    static fftwf_plan plan = nullptr;
    const std::lock_guard<std::mutex> lock(planning);
    if (!plan) {
        fftwf_make_planner_thread_safe();
        float *in = fftwf_alloc_real(VoiceFrameAnalyser::kFftLength);
        fftwf_complex *out = fftwf_alloc_complex(VoiceFrameAnalyser::kBins);
        plan = fftwf_plan_dft_r2c_1d(int(VoiceFrameAnalyser::kFftLength), in, out,
                                     FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_DESTROY_INPUT);
        fftwf_free(in);
        fftwf_free(out);
    }
    return plan;
}

const std::array<float, VoiceFrameAnalyser::kFrameLength> &hannWindow()
{
    static const auto window = [] {
        std::array<float, VoiceFrameAnalyser::kFrameLength> w{};
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * (double(i) + 0.5) / double(w.size())));
        return w;
    }();
    return window;
}

} // namespace

VoiceFrameAnalyser::VoiceFrameAnalyser()
{
    sharedPlan();
    hannWindow();
}

VoiceFrameFeatures VoiceFrameAnalyser::analyse(const float *frame)
{
    VoiceFrameFeatures features;
    features.energyDb = blockEnergyDb(frame, kFrameLength);
    features.zcr = blockZeroCrossingRate(frame, kFrameLength);
    if (features.energyDb <= -100.0f) {
        m_havePrevious = false;
        return features;
    }
    periodicityOf(frame, features);
    spectrumOf(frame, features);
    peakShareOf(frame, features);
    return features;
}

void VoiceFrameAnalyser::periodicityOf(const float *frame, VoiceFrameFeatures &features) const
{
    // Normalised cross-correlation of the frame's start with itself one period later: near 1
    // for a periodic sound whatever its level, near 0 for noise.
    double mean = 0.0;
    for (std::size_t i = 0; i < kFrameLength; ++i)
        mean += frame[i];
    mean /= double(kFrameLength);
    std::array<float, kFrameLength> x{};
    for (std::size_t i = 0; i < kFrameLength; ++i)
        x[i] = float(frame[i] - mean);

    // YIN's measure, 1 - d(lag) / (energy of both windows): like the normalised correlation,
    // but a change of level within the frame (a click, a burst's edge) also counts against it.
    double head = 0.0;
    for (std::size_t n = 0; n < kLagWindow; ++n)
        head += double(x[n]) * x[n];
    double shifted = 0.0;
    for (std::size_t n = 0; n < kLagWindow; ++n)
        shifted += double(x[n + kFirstLag]) * x[n + kFirstLag];

    std::array<float, kMaxLag + 2> r{};
    float best = 0.0f;
    for (std::size_t lag = kFirstLag; lag <= kMaxLag; ++lag) {
        // Four running sums: the additions need not wait for one another.
        float d0 = 0.0f, d1 = 0.0f, d2 = 0.0f, d3 = 0.0f;
        std::size_t n = 0;
        for (; n + 4 <= kLagWindow; n += 4) {
            d0 += x[n] * x[n + lag];
            d1 += x[n + 1] * x[n + lag + 1];
            d2 += x[n + 2] * x[n + lag + 2];
            d3 += x[n + 3] * x[n + lag + 3];
        }
        for (; n < kLagWindow; ++n)
            d0 += x[n] * x[n + lag];
        const float dot = (d0 + d1) + (d2 + d3);
        const double energy = head + shifted;
        r[lag] = energy > 1e-20 ? float(2.0 * dot / energy) : 0.0f;
        if (lag >= kMinLag)
            best = std::max(best, r[lag]);
        const double leaving = x[lag];
        const double entering = lag + kLagWindow < kFrameLength ? x[lag + kLagWindow] : 0.0f;
        shifted = std::max(0.0, shifted - leaving * leaving + entering * entering);
    }
    if (best <= 0.0f)
        return;
    // The shortest period that is nearly as good as the best: multiples of the period
    // correlate as well, and would read as an octave (or more) too low. A period is a peak
    // after a dip; a smooth wave (a level step, rumble) correlates with itself at every
    // short lag and has none.
    float dip = r[kDipLag];
    for (std::size_t lag = kDipLag + 1; lag < kMaxLag; ++lag) {
        dip = std::min(dip, r[lag]);
        if (lag > kMinLag && r[lag] >= 0.9f * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]
            && r[lag] - dip >= 0.3f) {
            features.periodicity = r[lag];
            if (!fundamentalAbove(r, lag) && !fundamentalBelow(x, lag))
                features.pitchHz = float(double(kRate) / double(lag));
            return;
        }
    }
}

bool VoiceFrameAnalyser::fundamentalAbove(const std::array<float, kMaxLag + 2> &r, std::size_t lag)
{
    // A period in the voice range that is a multiple of a shorter one, as periodic, belongs to
    // a higher sound: a tone's harmonics (a tone distorted, or heard through a filter's skirt)
    // repeat every few of its periods.
    float dip = r[kFirstLag];
    for (std::size_t l = kFirstLag + 1; l < kMinLag; ++l) {
        dip = std::min(dip, r[l]);
        if (l < kShortLag || r[l] < 0.7f * r[lag] || r[l] < r[l - 1] || r[l] < r[l + 1] || r[l] - dip < 0.3f)
            continue;
        const float curve = r[l - 1] - 2.0f * r[l] + r[l + 1];
        const double period = double(l) + (curve < 0.0f ? 0.5 * double(r[l - 1] - r[l + 1]) / double(curve) : 0.0);
        const double multiple = std::round(double(lag) / period);
        if (multiple < 2.0 || std::fabs(double(lag) - multiple * period) > 1.5)
            continue;
        // Periodic at every multiple of the short period up to the found one, as a tone is;
        // a voice's smooth formant wave may peak once at a short lag, but not all along.
        float weakest = r[l];
        for (double k = 2.0; k < multiple; k += 1.0) {
            const auto at = std::size_t(std::lround(k * period));
            weakest = std::min(weakest, std::max({r[at - 1], r[at], r[at + 1]}));
        }
        if (weakest >= 0.7f * r[lag])
            return true;
    }
    return false;
}

bool VoiceFrameAnalyser::fundamentalBelow(const std::array<float, kFrameLength> &x, std::size_t lag)
{
    // A low pitch whose double period repeats far better than the period itself is the octave
    // above a fundamental below the voice range: a chord's partials share a low common
    // fundamental, of which the found pitch is a harmonic. Twice the period must fit in the frame
    // with a window to spare; both are compared over the same window.
    if (2 * lag <= kMaxLag || 2 * lag + 1 + kMinSubWindow > kFrameLength)
        return false;
    const std::size_t window = kFrameLength - 2 * lag - 1;
    const float once = yinAt(x, lag, window);
    float twice = 0.0f;
    for (std::size_t l = 2 * lag - 1; l <= 2 * lag + 1; ++l)
        twice = std::max(twice, yinAt(x, l, window));
    return twice >= 0.9f && twice - once >= 0.25f;
}

float VoiceFrameAnalyser::yinAt(const std::array<float, kFrameLength> &x, std::size_t lag, std::size_t window)
{
    double dot = 0.0, energy = 0.0;
    for (std::size_t n = 0; n < window; ++n) {
        dot += double(x[n]) * x[n + lag];
        energy += double(x[n]) * x[n] + double(x[n + lag]) * x[n + lag];
    }
    return energy > 1e-20 ? float(2.0 * dot / energy) : 0.0f;
}

void VoiceFrameAnalyser::peakShareOf(const float *frame, VoiceFrameFeatures &features)
{
    // Clicks and seams put nearly all of a frame's energy into a few samples; two of them a
    // few milliseconds apart correlate like two periods of a voice.
    double total = 0.0;
    for (std::size_t i = 0; i < kFrameLength; ++i) {
        m_squares[i] = frame[i] * frame[i];
        total += m_squares[i];
    }
    constexpr std::size_t tenth = kFrameLength / 10;
    std::nth_element(m_squares.begin(), m_squares.begin() + tenth, m_squares.end(), std::greater<float>());
    double loud = 0.0;
    for (std::size_t i = 0; i < tenth; ++i)
        loud += m_squares[i];
    features.peakEnergyShare = total > 0.0 ? float(loud / total) : 0.0f;
}

void VoiceFrameAnalyser::spectrumOf(const float *frame, VoiceFrameFeatures &features)
{
    const auto &window = hannWindow();
    for (std::size_t i = 0; i < kFrameLength; ++i)
        m_windowed[i] = frame[i] * window[i];
    std::fill(m_windowed.begin() + kFrameLength, m_windowed.end(), 0.0f);
    fftwf_execute_dft_r2c(sharedPlan(), m_windowed.data(), reinterpret_cast<fftwf_complex *>(m_spectrum.data()));

    double total = 0.0;
    double high = 0.0;
    for (std::size_t k = 0; k < kBins; ++k) {
        const float re = m_spectrum[2 * k];
        const float im = m_spectrum[2 * k + 1];
        m_power[k] = re * re + im * im;
    }
    for (std::size_t k = kLowBin; k <= kHighBin; ++k) {
        total += m_power[k];
        high += k >= kKiloHertzBin ? m_power[k] : 0.0f;
    }
    if (total <= 1e-20) {
        m_havePrevious = false;
        return;
    }
    constexpr double bandBins = double(kHighBin - kLowBin + 1);
    const double floor = total / bandBins * 1e-9;
    double logSum = 0.0;
    for (std::size_t k = kLowBin; k <= kHighBin; ++k)
        logSum += std::log(double(m_power[k]) + floor);
    features.spectralFlatness = float(std::min(1.0, std::exp(logSum / bandBins) / (total / bandBins)));
    features.highShare = float(high / total);

    // Flux: one minus the cosine between this frame's magnitude spectrum and the last's.
    double dot = 0.0;
    for (std::size_t k = kLowBin; k <= kHighBin; ++k) {
        const float magnitude = std::sqrt(m_power[k] / float(total));
        dot += double(magnitude) * m_previousMagnitude[k];
        m_previousMagnitude[k] = magnitude;
    }
    features.flux = m_havePrevious ? float(std::clamp(1.0 - dot, 0.0, 1.0)) : 0.0f;
    m_havePrevious = true;

    // The background noise per bin, from the quietest fifth of the band: a noise bin's power is
    // exponentially distributed, so its mean is the 20th percentile over -ln 0.8. The gaps
    // between a voice's harmonics, and most bins beside a tone or a note, hold only noise.
    std::copy(m_power.begin() + kLowBin, m_power.begin() + kHighBin + 1, m_sorted.begin());
    const auto fifth = m_sorted.begin() + (kHighBin - kLowBin + 1) / 5;
    std::nth_element(m_sorted.begin(), fifth, m_sorted.begin() + (kHighBin - kLowBin + 1));
    const double noisePerBin = double(*fifth) / -std::log(0.8);

    // The three strongest lines, each with its main lobe; the power array is used up here.
    double lines[3] = {0.0, 0.0, 0.0};
    for (double &line : lines) {
        const auto peak = std::max_element(m_power.begin() + kLowBin, m_power.begin() + kHighBin + 1);
        const std::size_t k = std::size_t(peak - m_power.begin());
        const std::size_t from = k > kLowBin + kLineHalfWidth ? k - kLineHalfWidth : kLowBin;
        const std::size_t to = std::min(kHighBin, k + kLineHalfWidth);
        for (std::size_t j = from; j <= to; ++j) {
            line += m_power[j];
            m_power[j] = 0.0f;
        }
    }
    // The strongest line's share of the sound above that noise: a tone or a held note heard
    // through noise (a channel filter's skirt) keeps most of it, a voice spreads it.
    const double tonal = std::max(total - noisePerBin * bandBins, 0.1 * total);
    const double lineNoise = noisePerBin * double(2 * kLineHalfWidth + 1);
    features.lineShare = float(std::clamp((lines[0] - lineNoise) / tonal, 0.0, 1.0));
    features.threeLineShare = float((lines[0] + lines[1] + lines[2]) / total);
}

} // namespace vesk::halvane
