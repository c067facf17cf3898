#include "tools/simsdr/SimSignal.h"

#include "tools/simsdr/SignalTables.h"
#include "tools/simsdr/ProgrammeClips.h"
#include "tools/simsdr/SpeechLibrary.h"

#include <cmath>

namespace vesk::halvane::simsdr {

namespace {

// The clips live as long as the process (built-in) or as the station's definition (a file).
ModulationSource programmeOf(const StationDefinition& spec, bool syntheticVoice)
{
    using C = StationDefinition::Content;
    switch (spec.content) {
    case C::Tone: return ModulationSource::tone(spec.toneHz);
    case C::TwoTone: return ModulationSource::twoTones(spec.toneHz, spec.secondToneHz);
    case C::Warble: return ModulationSource::warble();
    case C::Carrier: return ModulationSource::silence();
    case C::Speech: return ModulationSource::speech(SpeechLibrary::clip(spec.phrase, syntheticVoice));
    case C::Chord: return ModulationSource::speech(ProgrammeClips::chord());
    case C::Melody: return ModulationSource::speech(ProgrammeClips::melody());
    case C::Noise: return ModulationSource::speech(ProgrammeClips::noiseBursts());
    case C::File:
        if (spec.file)
            return ModulationSource::speech(*spec.file);
        break;
    }
    return ModulationSource::silence();
}

} // namespace

SimSignal::SimSignal(const SimConfig& config)
    : m_noiseAmplitude(static_cast<float>(std::pow(10.0, config.noiseDbfs / 20.0)))
    , m_random(std::random_device{}())
{
    m_stations.reserve(config.stations.size());
    for (const StationDefinition& spec : config.stations) {
        m_stations.emplace_back(spec, programmeOf(spec, config.syntheticVoice));
    }
}

void SimSignal::render(std::complex<float>* out, std::size_t n, std::uint64_t first, double centreHz, double sampleRate)
{
    // Noise comes from the shared table, read in runs from a random offset: cheap, and no
    // two blocks repeat each other.
    const std::complex<float>* noise = SignalTables::instance().noise();
    constexpr std::uint32_t mask = SignalTables::kNoiseSize - 1;
    std::uint32_t offset = static_cast<std::uint32_t>(m_random()) & mask;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = m_noiseAmplitude * noise[offset];
        offset = (offset + 1) & mask;
    }

    for (StationSynth& station : m_stations)
        if (station.isInBand(centreHz, sampleRate))
            station.addTo(out, n, first, centreHz, sampleRate, m_scratch);

    if (centreHz != m_settledCentreHz || sampleRate != m_settledRate) {
        m_settledCentreHz = centreHz;
        m_settledRate = sampleRate;
        // Where the synthesiser's phase lands is a matter of chance.
        std::uniform_real_distribution<float> jump(-3.14159265f, 3.14159265f);
        m_settling.start(first, sampleRate, jump(m_random));
    }
    m_settling.apply(out, n, first);
}

} // namespace vesk::halvane::simsdr
