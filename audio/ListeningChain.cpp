/*
 * Plays back a recorded stretch of audio with listening aids. render drains a plain FIFO and a
 * SoundTouch stretcher, and when both run dry it reads the next block of the stretch (looped or
 * reversed as set) into processBlock. processBlock applies noise subtraction, with the dry signal
 * delayed to match its latency, then an optional voice band and normalising gain, and a crossfade
 * between dry and processed. The result goes to the FIFO or the stretcher. start must come first,
 * since it sizes the blocks and the delay; change alters the settings during playback.
 */
#include "audio/ListeningChain.h"

#include <soundtouch/FIFOSampleBuffer.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace vesk::halvane::dsp {

ListeningChain::ListeningChain()
    : m_stretcher(std::make_unique<soundtouch::SoundTouch>())
    , m_direct(std::make_unique<soundtouch::FIFOSampleBuffer>(1))
{
}

ListeningChain::~ListeningChain() = default;

// The gain that brings the largest finite magnitude to kNormalisedPeak, capped at
// kMaxNormalisingGain; a silent or empty stretch keeps a gain of 1.
float ListeningChain::normalisingGain(const float *samples, std::size_t count)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isfinite(samples[i]))
            peak = std::max(peak, std::abs(samples[i]));
    }
    if (peak <= 0.0f)
        return 1.0f;
    return std::min(kMaxNormalisingGain, kNormalisedPeak / peak);
}

void ListeningChain::start(std::shared_ptr<const std::vector<float>> stretch, double sampleRate,
                           const ListeningSettings &settings, const NoiseProfile &noise)
{
    m_stretch = std::move(stretch);
    m_sampleRate = sampleRate > 0.0 ? sampleRate : 1.0;
    m_settings = settings;
    m_gain = m_stretch ? normalisingGain(m_stretch->data(), m_stretch->size()) : 1.0f;
    m_subtractor.configure(noise, m_sampleRate);
    m_band.configure(m_sampleRate);
    // The delay holds the dry signal back by the subtractor's latency so dry and wet line up;
    // m_skip then drops the zeros the delay starts with.
    m_delay.assign(m_subtractor.isConfigured() ? m_subtractor.latency() : 0, 0.0f);
    m_delayPos = 0;
    m_skip = m_delay.size();
    m_dry.assign(kBlock, 0.0f);
    m_wet.assign(kBlock, 0.0f);
    m_mixed.assign(kBlock, 0.0f);
    m_mix = settings.processed ? 1.0f : 0.0f;
    // Mix change per sample: were the fade 0.01 s at 48 kHz, the step would be 1/480, so a switch
    // takes 480 samples; the floor of 1 keeps the step at most 1.
    m_mixStep = float(1.0 / std::max(1.0, kSwitchFadeSeconds * m_sampleRate));
    m_stretcher->setSampleRate(unsigned(std::lround(m_sampleRate)));
    m_stretcher->setChannels(1);
    m_stretcher->clear();
    m_direct->clear();
    configureSpeed();
    m_read = 0;
    m_flushed = false;
}

void ListeningChain::configureSpeed()
{
    const double speed = std::clamp(m_settings.speed, ListeningSettings::kSlowest, ListeningSettings::kFastest);
    // Pitch kept: time is stretched by overlapping pieces of the waveform (WSOLA). Pitch
    // lowered: the samples are simply played out more slowly, as a slowed tape would.
    m_stretcher->setTempo(m_settings.keepPitch ? speed : 1.0);
    m_stretcher->setRate(m_settings.keepPitch ? 1.0 : speed);
}

void ListeningChain::change(const ListeningSettings &settings)
{
    const bool speedChanged = settings.speed != m_settings.speed || settings.keepPitch != m_settings.keepPitch;
    const bool bandChanged = settings.voiceBand != m_settings.voiceBand;
    m_settings = settings;
    if (bandChanged)
        m_band.reset();
    if (speedChanged) {
        // What the stretcher still holds was shaped for the old speed: it is let go.
        m_stretcher->clear();
        configureSpeed();
    }
}

bool ListeningChain::isFinished() const
{
    return m_flushed && m_direct->numSamples() == 0 && m_stretcher->numSamples() == 0;
}

std::size_t ListeningChain::readStretch(float *out, std::size_t count)
{
    const std::size_t length = m_stretch ? m_stretch->size() : 0;
    if (length == 0)
        return 0;
    // Without looping, the count is cut to what is left, and to 0 past the end; with looping,
    // m_read keeps growing and wraps through the modulo. Reversed, at = 0 reads the last sample.
    if (!m_settings.loop)
        count = m_read < length ? std::min(count, length - m_read) : 0;
    const float *s = m_stretch->data();
    for (std::size_t i = 0; i < count; ++i, ++m_read) {
        const std::size_t at = m_read % length;
        out[i] = m_settings.reverse ? s[length - 1 - at] : s[at];
    }
    return count;
}

void ListeningChain::processBlock(std::size_t count)
{
    float *dry = m_dry.data();
    float *wet = m_wet.data();
    float *mixed = m_mixed.data();
    if (m_subtractor.isConfigured()) {
        // Run whether or not it is heard, so that turning it on finds it settled.
        m_subtractor.process(dry, count, wet);
        // A ring buffer: each dry sample comes out m_delay.size() samples later. With a latency of
        // 3, the input at i leaves at i + 3.
        for (std::size_t i = 0; i < count; ++i) {
            const float delayed = m_delay[m_delayPos];
            m_delay[m_delayPos] = dry[i];
            m_delayPos = m_delayPos + 1 == m_delay.size() ? 0 : m_delayPos + 1;
            dry[i] = delayed;
        }
        // With noise reduction off, the wet path is the delayed dry signal, so toggling it does
        // not shift the timing.
        if (!m_settings.reduceNoise)
            std::copy(dry, dry + count, wet);
    } else {
        std::copy(dry, dry + count, wet);
    }
    if (m_settings.voiceBand)
        m_band.process(wet, count);
    if (m_settings.normalise) {
        for (std::size_t i = 0; i < count; ++i)
            wet[i] = std::clamp(wet[i] * m_gain, -1.0f, 1.0f);
    }
    const float target = m_settings.processed ? 1.0f : 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        // The mix moves toward its target by m_mixStep per sample without overshooting, so
        // switching processed on or off fades rather than jumps.
        if (m_mix != target)
            m_mix = target > m_mix ? std::min(target, m_mix + m_mixStep) : std::max(target, m_mix - m_mixStep);
        mixed[i] = m_mix * wet[i] + (1.0f - m_mix) * dry[i];
    }
    // The first samples out of the delay are the silence it started with.
    const std::size_t skipped = std::min(m_skip, count);
    m_skip -= skipped;
    if (count == skipped)
        return;
    // At or above kFastest, the block bypasses the stretcher and goes into the plain FIFO.
    if (m_settings.speed >= ListeningSettings::kFastest)
        m_direct->putSamples(mixed + skipped, unsigned(count - skipped));
    else
        m_stretcher->putSamples(mixed + skipped, unsigned(count - skipped));
}

std::size_t ListeningChain::render(float *out, std::size_t capacity)
{
    std::size_t done = 0;
    while (done < capacity) {
        done += m_direct->receiveSamples(out + done, unsigned(capacity - done));
        if (done < capacity)
            done += m_stretcher->receiveSamples(out + done, unsigned(capacity - done));
        if (done == capacity)
            break;
        const std::size_t taken = readStretch(m_dry.data(), kBlock);
        if (taken > 0) {
            processBlock(taken);
            continue;
        }
        // With the stretch and the flush both used up, render returns fewer samples than asked,
        // which marks the end.
        if (m_flushed)
            break;
        // The stretch is over: push the delayed tail out, then what the stretcher holds.
        m_flushed = true;
        // Zeros fed through processBlock push the last latency's worth of real samples out of the
        // delay.
        std::size_t tail = m_delay.size();
        while (tail > 0) {
            const std::size_t n = std::min(tail, kBlock);
            std::fill(m_dry.begin(), m_dry.begin() + std::ptrdiff_t(n), 0.0f);
            processBlock(n);
            tail -= n;
        }
        if (m_settings.speed < ListeningSettings::kFastest)
            m_stretcher->flush();
    }
    return done;
}

double ListeningChain::stretchPosition(double rendered, std::size_t length, const ListeningSettings &settings)
{
    if (length == 0)
        return 0.0;
    const double speed = std::clamp(settings.speed, ListeningSettings::kSlowest, ListeningSettings::kFastest);
    // Maps rendered samples to a position in the stretch. With length 1000, 600 rendered at speed
    // 2 and looping, 1200 mod 1000 gives 200, or 800 when reversed.
    double taken = std::max(0.0, rendered) * speed;
    taken = settings.loop ? std::fmod(taken, double(length)) : std::min(taken, double(length));
    return settings.reverse ? double(length) - taken : taken;
}

} // namespace vesk::halvane::dsp
