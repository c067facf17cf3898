#pragma once

#include "tools/simsdr/ModulationSource.h"
#include "tools/simsdr/SpeechClip.h"
#include "tools/simsdr/StationDefinition.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::halvane::simsdr {

// One virtual transmitter as the receiver sees it: its programme modulated onto a carrier
// at the station's offset from the tuned centre.
class StationSynth {
public:
    static constexpr double kWfmDeviationHz = 75e3;
    static constexpr double kNfmDeviationHz = 5e3;
    static constexpr double kAmDepth = 0.8;

    StationSynth(const StationDefinition& spec, ModulationSource programme);

    const StationDefinition& spec() const { return m_spec; }
    double amplitude() const;

    // A receiver drops what lies beyond 0.45 of its sample rate from the centre.
    bool isInBand(double centreHz, double sampleRate) const;

    // Adds n samples of this station, starting at stream sample `first`, to out.
    // scratch is working memory, grown as needed.
    void addTo(std::complex<float>* out, std::size_t n, std::uint64_t first, double centreHz,
               double sampleRate, std::vector<float>& scratch);

private:
    StationDefinition m_spec;
    // A WFM station's phrase as the broadcaster sends it (pre-emphasised); shared, so that the
    // programme's pointer stays valid when the station is copied or moved.
    std::shared_ptr<const SpeechClip> m_emphasised;
    ModulationSource m_programme;
    std::uint32_t m_carrierPhase = 0;
};

} // namespace vesk::halvane::simsdr
