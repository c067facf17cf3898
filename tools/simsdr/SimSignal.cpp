#include "tools/simsdr/SimSignal.h"

#include "tools/simsdr/SignalTables.h"
#include "tools/simsdr/SpeechLibrary.h"

#include <cmath>

namespace vesk::halvane::simsdr {

SimSignal::SimSignal(const SimConfig& config)
    : m_noiseAmplitude(static_cast<float>(std::pow(10.0, config.noiseDbfs / 20.0)))
    , m_random(std::random_device{}())
{
    m_stations.reserve(config.stations.size());
    for (const StationDefinition& spec : config.stations) {
        const ModulationSource programme = spec.content == StationDefinition::Content::Tone
                                               ? ModulationSource::tone(spec.toneHz)
                                               : ModulationSource::speech(SpeechLibrary::clip(spec.phrase, config.syntheticVoice));
        m_stations.emplace_back(spec, programme);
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
