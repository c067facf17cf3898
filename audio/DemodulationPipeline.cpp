#include "audio/DemodulationPipeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::halvane {

namespace {

// Filters reject at least this much outside their passband: far below the quietest audio a
// 60 dB SINAD leaves. The channel filter rejects more, since a neighbouring station can be
// 40 dB stronger than the channel's own noise.
constexpr double kStopbandDb = 80.0;
constexpr double kChannelStopbandDb = 90.0;
// The demodulator runs at no less than this multiple of the channel bandwidth, so that the
// channel filter's transition band does not fold back onto the channel.
constexpr double kDemodulatorHeadroom = 1.2;
// A retune: the tuner settles within this, then the filters' delay (half their length) passes,
// then the DC level is measured over kLevelSeconds; the channel fades in over kFadeSeconds.
constexpr double kTunerSettleSeconds = 0.001;
constexpr double kLevelSeconds = 0.001;
constexpr double kFadeSeconds = 0.002;
// The most the AGC raises FM audio, whose full deviation is 1.0.
constexpr double kFmMaxGainDb = 6.0;

// What each mode carries: its audio band, for FM the nominal deviation that maps to 1.0, and
// the share of the channel bandwidth its channel filter passes and where it rejects.
// Broadcast channels sit next to each other, so their filters are steep (a WFM station 200 kHz
// away deviating towards us stays out); narrowband voice channels lie further apart on the
// sweep, and a gentler filter rings for less time after each retune.
// A signal's occupied half-width sets the least channel a mode is heard through: FM by
// Carson's rule (deviation plus the highest audio), a sideband by its audio's top. A band that
// names a narrower channel (12.5 kHz spacing for 5 kHz deviation) would cut into the signal.
struct ModeAudio
{
    double passHz;
    double stopHz;
    double deviationHz;
    double channelPassShare;
    double channelStopShare;
    double occupiedHalfWidthHz;
};

ModeAudio modeAudio(DemodulationMode mode)
{
    constexpr double kAll = std::numeric_limits<double>::infinity();
    switch (mode) {
    case DemodulationMode::AM:
        return {5000.0, 6500.0, 0.0, 0.45, 0.55, 0.0};
    case DemodulationMode::NFM:
        return {3000.0, 4500.0, 5000.0, 0.45, 0.65, 5000.0 + 3000.0};
    case DemodulationMode::WFM:
        return {15000.0, 19000.0, 75000.0, 0.45, 0.55, 0.0};
    case DemodulationMode::USB:
    case DemodulationMode::LSB:
        return {3000.0, 4500.0, 0.0, 0.45, 0.65, dsp::SidebandDemodulator::kHighHz};
    case DemodulationMode::RAW:
        break;
    }
    return {kAll, kAll, 0.0, 0.45, 0.65, 0.0};
}

bool isSideband(DemodulationMode mode)
{
    return mode == DemodulationMode::USB || mode == DemodulationMode::LSB;
}

bool isKnownMode(DemodulationMode mode)
{
    return static_cast<unsigned>(mode) <= static_cast<unsigned>(DemodulationMode::RAW);
}

bool sameValue(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The largest divisor of factor that still leaves the demodulator at least minimumRate.
int channelDecimation(int factor, double sdrRate, double minimumRate)
{
    int best = 1;
    for (long long d = 1; d * d <= factor; ++d) {
        if (factor % d != 0)
            continue;
        for (long long candidate : {d, factor / d}) {
            if (candidate > best && sdrRate / double(candidate) >= minimumRate)
                best = int(candidate);
        }
    }
    return best;
}

std::size_t samplesFor(double seconds, double rate)
{
    const double samples = seconds * rate;
    if (!(samples > 0.0))
        return 0;
    return std::size_t(std::lround(std::min(samples, double(1 << 24))));
}

// Silences what no signal could give: non-finite values and absurd magnitudes from corrupt IQ
// that the filters spread over a few milliseconds.
void silenceImplausible(float *samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (!(std::fabs(samples[i]) <= DemodulationPipeline::kMaxPlausibleAudio))
            samples[i] = 0.0f;
    }
}

} // namespace

bool DemodulationPipeline::Setup::operator==(const Setup &other) const
{
    return sameValue(sdrRate, other.sdrRate) && audioRate == other.audioRate && mode == other.mode
           && sameValue(bandwidthHz, other.bandwidthHz) && sameValue(deemphasisSeconds, other.deemphasisSeconds);
}

long long DemodulationPipeline::carry() const
{
    if (!m_configured)
        return 0;
    const long long audioCarry = isSideband(m_setup.mode) ? m_sideband.carry() : m_audio.carry();
    if (!m_useChannel)
        return audioCarry;
    return m_channel.carry() + static_cast<long long>(m_channel.factor()) * audioCarry;
}

std::size_t DemodulationPipeline::audioCount(std::size_t count) const
{
    if (!m_configured) {
        const dsp::RatePlan plan = dsp::planRates(m_sdrSampleRate, m_audioSampleRate);
        if (plan.problem != dsp::RateProblem::None)
            return 0;
        return dsp::RationalResampler::freshOutputCount(count / std::size_t(plan.factor), plan.up, plan.down);
    }
    return m_resampler.outputCount(std::size_t((carry() + static_cast<long long>(count)) / m_factor));
}

dsp::RateProblem DemodulationPipeline::rateProblem() const
{
    return dsp::planRates(m_sdrSampleRate, m_audioSampleRate).problem;
}

void DemodulationPipeline::configure(const Setup &setup)
{
    const dsp::RatePlan plan = dsp::planRates(setup.sdrRate, setup.audioRate);
    const int factor = plan.factor;
    // The audio's timing runs on through a redesign at the same factor: no sample is lost.
    const long long carried = m_configured && factor == m_factor ? carry() : 0;
    m_factor = factor;
    // The whole-number decimation reaches decimatedRate; the resampler, if the factor is not
    // exact, takes it on to the audio rate itself.
    const double decimatedRate = setup.sdrRate / factor;
    const double audioRate = setup.audioRate;

    const ModeAudio band = modeAudio(setup.mode);
    const double audioPass = std::min(band.passHz, 0.45 * audioRate);
    double audioStop = std::min(band.stopHz, audioRate - audioPass);
    if (!(audioStop > audioPass))
        audioStop = 1.25 * audioPass;

    // The channel passes at least the signal's occupied width. A sideband is always heard
    // through a channel: its own filter selects the voice band anyway, and the channel filter
    // takes the rate down at half the cost of doing it on the shifted signal.
    // The channel filter passes channelPassShare of the bandwidth on either side of the centre.
    const double occupied = band.occupiedHalfWidthHz / band.channelPassShare;
    const double bandwidth = setup.bandwidthHz > 0.0 ? std::max(setup.bandwidthHz, occupied)
                             : isSideband(setup.mode) ? occupied
                                                      : setup.bandwidthHz;
    m_useChannel = bandwidth > 0.0 && bandwidth < setup.sdrRate && std::isfinite(setup.sdrRate);
    int channelFactor = 1;
    if (m_useChannel) {
        channelFactor = channelDecimation(factor, setup.sdrRate, kDemodulatorHeadroom * bandwidth);
        m_channel.configure(setup.sdrRate, channelFactor, band.channelPassShare * bandwidth,
                            band.channelStopShare * bandwidth, kChannelStopbandDb, 1.0, carried % channelFactor);
    }
    m_demodulatorRate = setup.sdrRate / channelFactor;
    // FM is scaled so that the nominal deviation gives 1.0; the scale rides on the filter taps.
    const double gain = band.deviationHz > 0.0 ? m_demodulatorRate / (2.0 * M_PI * band.deviationHz) : 1.0;
    if (isSideband(setup.mode))
        m_sideband.configure(m_demodulatorRate, factor / channelFactor, setup.mode == DemodulationMode::USB,
                             kStopbandDb, carried / channelFactor);
    else
        m_audio.configure(m_demodulatorRate, factor / channelFactor, audioPass, audioStop, kStopbandDb, gain,
                          carried / channelFactor);

    // What would fold onto the audio band at the audio rate is gone before the audio filter's
    // output; the resampler keeps it away from its own images.
    m_resampler.configure(plan.up, plan.down, decimatedRate, std::min(audioPass, 0.45 * audioRate),
                          audioRate - std::min(audioPass, 0.45 * audioRate), kStopbandDb);

    m_dcAlpha = dsp::dcBlockerAlpha(kDcCornerHz, audioRate);
    // At the demodulator's rate a first-order filter follows the analogue curve closely across
    // the audio band; at 16 kHz it could not.
    m_deemphasis.configure(setup.mode == DemodulationMode::WFM ? setup.deemphasisSeconds : 0.0,
                           m_demodulatorRate);
    // FM audio is already at a level the deviation sets, so its AGC only needs a little gain,
    // and must not bring the soft-muted hiss back up.
    const bool fm = setup.mode == DemodulationMode::WFM || setup.mode == DemodulationMode::NFM;
    const double maxGainDb = fm ? kFmMaxGainDb : dsp::AudioAgc::kMaxGainDb;
    if (!sameValue(audioRate, m_agcRate) || maxGainDb != m_agcMaxGainDb) {
        m_agc.configure(audioRate, maxGainDb);
        m_agcRate = audioRate;
        m_agcMaxGainDb = maxGainDb;
    }
    // Broadcast FM without a carrier is loud hiss; narrowband modes and AM are left as they are.
    m_softMute.configure(setup.mode == DemodulationMode::WFM, m_demodulatorRate, factor / channelFactor, decimatedRate,
                         m_useChannel ? bandwidth : setup.sdrRate, kTunerSettleSeconds);
    const double audioSettling = isSideband(setup.mode) ? m_sideband.settlingSeconds() : m_audio.settlingSeconds();
    const double ringing =
        0.5 * ((m_useChannel ? m_channel.settlingSeconds() : 0.0) + audioSettling + m_resampler.settlingSeconds());
    m_gate.configure(samplesFor(kTunerSettleSeconds + ringing + kLevelSeconds, audioRate),
                     samplesFor(kLevelSeconds, audioRate), samplesFor(kFadeSeconds, audioRate), m_agc.delay());

    const std::size_t chunk = dsp::FirDecimator<float>::kChunk;
    m_cleanIq.resize(chunk);
    m_channelOut.resize(chunk);
    m_demodulated.resize(chunk);
    m_decimated.resize(chunk);
    m_muteGains.resize(chunk);
    m_setup = setup;
    m_configured = true;
}

void DemodulationPipeline::demodulate(const dsp::IqSample *iq, std::size_t count, DemodulationMode mode,
                                      float *out)
{
    switch (mode) {
    case DemodulationMode::AM:
        dsp::demodulateAM(iq, count, out);
        break;
    case DemodulationMode::NFM:
    case DemodulationMode::WFM:
        dsp::discriminateFM(iq, count, m_prevSample, out);
        break;
    case DemodulationMode::USB:
    case DemodulationMode::LSB:
        break; // demodulated and decimated together, in process()
    case DemodulationMode::RAW:
        dsp::demodulateRAW(iq, count, out);
        break;
    }
}

bool DemodulationPipeline::process(const dsp::IqSample *iq, std::size_t count, double freqHz,
                                   DemodulationMode mode, std::vector<float> &audio)
{
    // Profile files may carry any 8-bit value; unknown modes stay silent. Audio that could not
    // be made at the rate it would be announced at is not made at all.
    if (count == 0 || !isKnownMode(mode) || rateProblem() != dsp::RateProblem::None)
        return false;

    Setup setup;
    setup.sdrRate = m_sdrSampleRate;
    setup.audioRate = m_audioSampleRate;
    setup.mode = mode;
    setup.bandwidthHz = m_plan.bandwidthFor(freqHz, mode);
    setup.deemphasisSeconds = m_deemphasisSeconds;
    const bool redesign = !m_configured || !(setup == m_setup);
    if (redesign)
        configure(setup);
    if (redesign || !m_tuned || !sameValue(freqHz, m_lastFreqHz) || mode != m_lastMode) {
        // The old channel ends in a short fade, the new one starts after the tuner settled.
        // What the filters still hold of the old channel would ring on into the new one, 60 dB
        // louder perhaps than a weak station there, and hold the level control down: the new
        // channel starts from empty filters and is judged by its own level.
        m_agc.fadeOutHeld();
        m_agc.startChannel();
        if (m_tuned && !redesign) {
            m_channel.clearHistory();
            m_audio.clearHistory();
            m_sideband.clearHistory();
            m_resampler.clearHistory();
        }
        m_gate.retune();
        m_softMute.retune();
    }
    m_tuned = true;
    m_lastFreqHz = freqHz;
    m_lastMode = mode;

    audio.resize(audioCount(count));
    std::size_t written = 0;
    const std::size_t chunk = m_demodulated.size();
    const bool resampling = m_resampler.isActive();
    for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t n = std::min(chunk, count - start);
        const dsp::IqSample *source = iq + start;
        if (!dsp::allFinite(source, n)) {
            dsp::replaceNonFinite(source, n, m_cleanIq.data());
            source = m_cleanIq.data();
        }
        std::size_t m = n;
        if (m_useChannel) {
            m = m_channel.process(source, n, m_channelOut.data());
            // Huge but finite samples can overflow inside the filter.
            if (!dsp::allFinite(m_channelOut.data(), m))
                dsp::replaceNonFinite(m_channelOut.data(), m, m_channelOut.data());
            source = m_channelOut.data();
        }
        // At the decimated rate; straight into the audio when that is the audio rate.
        float *decimated = resampling ? m_decimated.data() : audio.data() + written;
        std::size_t produced = 0;
        if (isSideband(mode)) {
            produced = m_sideband.process(source, m, decimated);
        } else {
            if (usesSoftMute())
                m_softMute.observe(source, m, m_audio.carry(), m_muteGains.data());
            demodulate(source, m, mode, m_demodulated.data());
            m_deemphasis.process(m_demodulated.data(), m);
            produced = m_audio.process(m_demodulated.data(), m, decimated);
            if (usesSoftMute()) {
                for (std::size_t k = 0; k < produced; ++k)
                    decimated[k] *= m_muteGains[k];
            }
        }
        written += resampling ? m_resampler.process(decimated, produced, audio.data() + written) : produced;
    }
    audio.resize(written);
    finishAudio(audio.data(), audio.size());
    return true;
}

void DemodulationPipeline::finishAudio(float *audio, std::size_t count)
{
    silenceImplausible(audio, count);
    std::size_t settled = 0;
    if (m_gate.isMuting()) {
        settled = m_gate.mute(audio, count);
        // The DC blocker starts from the new channel's own level, as if it had always been
        // there: no thump as the fade opens.
        if (!m_gate.isMuting()) {
            m_dcPrevInput = m_gate.settledLevel();
            m_dcPrevOutput = 0.0f;
        }
    }
    dsp::removeDCOffset(audio + settled, count - settled, m_dcAlpha, m_dcPrevInput, m_dcPrevOutput);
    if (!std::isfinite(m_dcPrevInput) || !std::isfinite(m_dcPrevOutput)) {
        m_dcPrevInput = 0.0f;
        m_dcPrevOutput = 0.0f;
    }
    m_agc.process(audio, count);
    m_gate.fadeIn(audio, count);
}

} // namespace vesk::halvane
