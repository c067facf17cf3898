/*
 * Generates each station's programme as a pure function of the stream sample index, so any block
 * can be rendered on its own and still join its neighbours. The factories set a kind and its
 * parameters, and render dispatches on the kind. Each tone helper derives a starting 32-bit phase
 * from `first`, then advances phase accumulators whose natural wraparound makes one full turn,
 * reading SignalTables' sine table at each phase. A clip source is read by looping linear
 * interpolation through a stored pointer.
 */
#include "tools/simsdr/ModulationSource.h"

#include "tools/simsdr/SignalTables.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane::simsdr {

namespace {

constexpr double kTurn = 4294967296.0; // 2^32, one full turn of a 32-bit phase

// A 32-bit phase (a turn is 2^32) of a tone of hz at stream sample `first`, and its step.
std::uint32_t phaseAt(double hz, std::uint64_t first, double sampleRate)
{
    // Only the fractional cycle matters. For example, 1000 Hz at sample 48 and 48 kHz is exactly 1
    // cycle, which gives phase 0.
    const double cycles = hz * static_cast<double>(first) / sampleRate;
    return static_cast<std::uint32_t>((cycles - std::floor(cycles)) * kTurn);
}

std::uint32_t phaseStep(double hz, double sampleRate)
{
    // For example, 1000 Hz at 48 kHz steps 2^32 / 48 ≈ 89478485.33, which rounds to 89478485.
    return static_cast<std::uint32_t>(std::llround(hz / sampleRate * kTurn));
}

void renderTone(float* out, std::size_t n, std::uint64_t first, double sampleRate, double hz)
{
    std::uint32_t phase = phaseAt(hz, first, sampleRate);
    const std::uint32_t increment = phaseStep(hz, sampleRate);
    const SignalTables& tables = SignalTables::instance();
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = tables.sine(phase);
        phase += increment;
    }
}

// Each at half level, so that together they just reach full scale.
void renderTwoTones(float* out, std::size_t n, std::uint64_t first, double sampleRate, double a, double b)
{
    std::uint32_t phaseA = phaseAt(a, first, sampleRate);
    std::uint32_t phaseB = phaseAt(b, first, sampleRate);
    const std::uint32_t stepA = phaseStep(a, sampleRate);
    const std::uint32_t stepB = phaseStep(b, sampleRate);
    const SignalTables& tables = SignalTables::instance();
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = 0.5f * (tables.sine(phaseA) + tables.sine(phaseB));
        phaseA += stepA;
        phaseB += stepB;
    }
}

// Frequency f0 + Δ·sin(2π·fm·t): the phase is f0·t − Δ/(2π·fm)·cos(2π·fm·t) turns, both
// parts exact functions of stream time, so the warble continues wherever the receiver left it.
void renderWarble(float* out, std::size_t n, std::uint64_t first, double sampleRate)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double centre = ModulationSource::kWarbleCentreHz;
    constexpr double rate = ModulationSource::kWarbleRateHz;
    // The peak phase deviation in turns: 300 / (2π·8) ≈ 5.97.
    const auto swingTurns = static_cast<float>(ModulationSource::kWarbleSwingHz / (2.0 * kPi * rate));
    std::uint32_t carrier = phaseAt(centre, first, sampleRate);
    // Adding 2^30, a quarter turn, makes the sine lookup return the cosine that the phase formula
    // needs.
    std::uint32_t sweep = phaseAt(rate, first, sampleRate) + (std::uint32_t(1) << 30); // cosine
    const std::uint32_t carrierStep = phaseStep(centre, sampleRate);
    const std::uint32_t sweepStep = phaseStep(rate, sampleRate);
    const SignalTables& tables = SignalTables::instance();
    for (std::size_t i = 0; i < n; ++i) {
        const float turns = swingTurns * tables.sine(sweep);
        // Only the fractional part of the deviation affects a 32-bit phase. Subtracting it from
        // the carrier supplies the formula's minus sign.
        const auto offset = static_cast<std::uint32_t>(static_cast<double>(turns - std::floor(turns)) * kTurn);
        out[i] = tables.sine(carrier - offset);
        carrier += carrierStep;
        sweep += sweepStep;
    }
}

// Linear interpolation is enough: the images it leaves sit far above any demodulator's
// audio filter.
void renderClip(float* out, std::size_t n, std::uint64_t first, double sampleRate, const SpeechClip& clip)
{
    const std::size_t length = clip.samples.size();
    if (length == 0) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = 0.0f;
        return;
    }
    const float* samples = clip.samples.data();
    const double step = clip.sampleRate / sampleRate;
    // The clip position of stream sample `first`, reduced to one loop. For example, a 16 kHz clip
    // played at 48 kHz advances one third of a clip sample per output sample.
    double position = std::fmod(static_cast<double>(first) * step, static_cast<double>(length));
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(position);
        // The last sample interpolates toward the first, so the seam of the loop is continuous.
        const std::size_t next = index + 1 == length ? 0 : index + 1;
        const auto fraction = static_cast<float>(position - static_cast<double>(index));
        out[i] = samples[index] + fraction * (samples[next] - samples[index]);
        position += step;
        // Wraps with a subtraction, keeping the position within the clip without a fmod on every
        // sample.
        if (position >= static_cast<double>(length))
            position -= static_cast<double>(length);
    }
}

} // namespace

ModulationSource ModulationSource::tone(double hz)
{
    ModulationSource source;
    source.m_kind = Kind::Tone;
    source.m_toneHz = hz;
    return source;
}

ModulationSource ModulationSource::twoTones(double firstHz, double secondHz)
{
    ModulationSource source;
    source.m_kind = Kind::TwoTones;
    source.m_toneHz = firstHz;
    source.m_secondToneHz = secondHz;
    return source;
}

// m_toneHz holds the centre so that toneHz() reports 1 kHz; renderWarble reads the constants
// directly.
ModulationSource ModulationSource::warble()
{
    ModulationSource source;
    source.m_kind = Kind::Warble;
    source.m_toneHz = kWarbleCentreHz;
    return source;
}

ModulationSource ModulationSource::silence()
{
    return ModulationSource();
}

// Only the address is kept, so the clip must outlive this source and every copy of it.
ModulationSource ModulationSource::speech(const SpeechClip& clip)
{
    ModulationSource source;
    source.m_kind = Kind::Clip;
    source.m_clip = &clip;
    return source;
}

void ModulationSource::render(float* out, std::size_t n, std::uint64_t first, double sampleRate) const
{
    switch (m_kind) {
    case Kind::Tone:
        renderTone(out, n, first, sampleRate, m_toneHz);
        return;
    case Kind::TwoTones:
        renderTwoTones(out, n, first, sampleRate, m_toneHz, m_secondToneHz);
        return;
    case Kind::Warble:
        renderWarble(out, n, first, sampleRate);
        return;
    case Kind::Clip:
        renderClip(out, n, first, sampleRate, *m_clip);
        return;
    case Kind::Silence:
        break;
    }
    // Reached for Silence, and for any kind without a case above; fills the block with zeros.
    std::fill(out, out + n, 0.0f);
}

} // namespace vesk::halvane::simsdr
