/*
 * Synthesises one station into a block of complex baseband samples. The programme is rendered into
 * scratch, then added onto the output as an FM or AM carrier at the station's offset from the
 * tuned centre. Carrier phase is a 32-bit fixed-point turn count kept in m_carrierPhase between
 * blocks, so consecutive blocks join without a phase jump. The phasors come from the shared
 * SignalTables. For a WFM station whose programme has a clip, the constructor pre-emphasises that
 * clip once and the emphasised copy becomes the programme.
 */
#include "tools/simsdr/StationSynth.h"

#include "tools/simsdr/PreEmphasis.h"
#include "tools/simsdr/SignalTables.h"

#include <cmath>

namespace vesk::halvane::simsdr {

namespace {

// One full turn of phase in the 32-bit accumulator; unsigned wraparound takes the place of
// reducing modulo 2π.
constexpr double kTurn = 4294967296.0; // 2^32

// FM: the phase accumulates the carrier offset plus deviation times the programme, so a
// phase-difference discriminator gives the programme back.
void addFm(std::complex<float>* out, const float* programme, std::size_t n, std::uint32_t carrierStep,
           float deviationSteps, float amplitude, std::uint32_t& phase)
{
    const SignalTables& tables = SignalTables::instance();
    std::uint32_t p = phase;
    for (std::size_t i = 0; i < n; ++i) {
        // The deviation passes through int32 so that a negative value wraps into the matching
        // unsigned step. For example, programme -1 at 75 kHz deviation and a 2.4 MHz rate gives
        // -134,217,728 steps.
        p += carrierStep + static_cast<std::uint32_t>(static_cast<std::int32_t>(programme[i] * deviationSteps));
        out[i] += amplitude * tables.phasor(p);
    }
    phase = p;
}

void addAm(std::complex<float>* out, const float* programme, std::size_t n, std::uint32_t carrierStep,
           float depth, float amplitude, std::uint32_t& phase)
{
    const SignalTables& tables = SignalTables::instance();
    std::uint32_t p = phase;
    for (std::size_t i = 0; i < n; ++i) {
        p += carrierStep;
        // The envelope is amplitude × (1 + depth × programme). With depth 0.8 and a programme
        // within ±1, it stays between 0.2 and 1.8 times the amplitude.
        out[i] += (amplitude * (1.0f + depth * programme[i])) * tables.phasor(p);
    }
    phase = p;
}

} // namespace

StationSynth::StationSynth(const StationDefinition& spec, ModulationSource programme)
    : m_spec(spec)
    , m_programme(programme)
{
    // When the programme has a clip, m_emphasised holds the emphasised copy, and the replacement
    // ModulationSource is built on it.
    if (m_spec.mode == StationMode::WFM && programme.clip()) {
        m_emphasised = std::make_shared<const SpeechClip>(PreEmphasis::emphasise(*programme.clip()));
        m_programme = ModulationSource::speech(*m_emphasised);
    }
}

double StationSynth::amplitude() const
{
    // Broadcast FM comes in strongest; all stand well clear of the default noise floor.
    switch (m_spec.mode) {
    case StationMode::WFM: return 0.25;
    case StationMode::NFM: return 0.1;
    case StationMode::AM: return 0.1;
    }
    return 0.0;
}

bool StationSynth::isInBand(double centreHz, double sampleRate) const
{
    // For example, at a 2.4 MHz rate a station up to 1.08 MHz either side of centre counts as in
    // band.
    return std::abs(m_spec.frequencyHz - centreHz) <= 0.45 * sampleRate;
}

void StationSynth::addTo(std::complex<float>* out, std::size_t n, std::uint64_t first, double centreHz,
                         double sampleRate, std::vector<float>& scratch)
{
    if (scratch.size() < n)
        scratch.resize(n);
    m_programme.render(scratch.data(), n, first, sampleRate);

    // A 200 kHz offset at 2.4 MHz is 1/12 turn, so carrierStep = 357,913,941. A negative offset is
    // rounded through int64 first, so it wraps to the matching unsigned step.
    const double offsetTurns = (m_spec.frequencyHz - centreHz) / sampleRate;
    const auto carrierStep = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(offsetTurns * kTurn)));
    const auto amp = static_cast<float>(amplitude());
    switch (m_spec.mode) {
    case StationMode::WFM:
    case StationMode::NFM: {
        const double deviation = m_spec.mode == StationMode::WFM ? kWfmDeviationHz : kNfmDeviationHz;
        // For example, 5 kHz NFM deviation at 2.4 MHz gives about 8,947,849 phase steps per unit
        // of programme.
        const auto deviationSteps = static_cast<float>(deviation / sampleRate * kTurn);
        addFm(out, scratch.data(), n, carrierStep, deviationSteps, amp, m_carrierPhase);
        break;
    }
    case StationMode::AM:
        addAm(out, scratch.data(), n, carrierStep, static_cast<float>(kAmDepth), amp, m_carrierPhase);
        break;
    }
}

} // namespace vesk::halvane::simsdr
