#include "tools/simsdr/ModulationSource.h"

#include "tools/simsdr/SignalTables.h"

#include <cmath>

namespace vesk::halvane::simsdr {

namespace {

constexpr double kTurn = 4294967296.0; // 2^32, one full turn of a 32-bit phase

void renderTone(float* out, std::size_t n, std::uint64_t first, double sampleRate, double hz)
{
    const double cycles = hz * static_cast<double>(first) / sampleRate;
    auto phase = static_cast<std::uint32_t>((cycles - std::floor(cycles)) * kTurn);
    const auto increment = static_cast<std::uint32_t>(std::llround(hz / sampleRate * kTurn));
    const SignalTables& tables = SignalTables::instance();
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = tables.sine(phase);
        phase += increment;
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
    double position = std::fmod(static_cast<double>(first) * step, static_cast<double>(length));
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(position);
        const std::size_t next = index + 1 == length ? 0 : index + 1;
        const auto fraction = static_cast<float>(position - static_cast<double>(index));
        out[i] = samples[index] + fraction * (samples[next] - samples[index]);
        position += step;
        if (position >= static_cast<double>(length))
            position -= static_cast<double>(length);
    }
}

} // namespace

ModulationSource ModulationSource::tone(double hz)
{
    ModulationSource source;
    source.m_toneHz = hz;
    return source;
}

ModulationSource ModulationSource::speech(const SpeechClip& clip)
{
    ModulationSource source;
    source.m_clip = &clip;
    return source;
}

void ModulationSource::render(float* out, std::size_t n, std::uint64_t first, double sampleRate) const
{
    if (m_clip)
        renderClip(out, n, first, sampleRate, *m_clip);
    else
        renderTone(out, n, first, sampleRate, m_toneHz);
}

} // namespace vesk::halvane::simsdr
