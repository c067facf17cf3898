#pragma once

#include "tools/simsdr/ModulationSource.h"
#include "tools/simsdr/PreEmphasis.h"
#include "tools/simsdr/StationDefinition.h"

#include <complex>
#include <cstddef>
#include <cstdint>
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
    // WFM programmes go through the broadcaster's pre-emphasis; its memory follows the
    // programme, so after a time out of band it is refilled from what the station just played.
    void emphasise(float* programme, std::size_t n, std::uint64_t first, double sampleRate);

    StationDefinition m_spec;
    ModulationSource m_programme;
    std::uint32_t m_carrierPhase = 0;
    PreEmphasis m_emphasis;
    float m_emphasisScale = 1.0f; // so the emphasised programme peaks at full deviation
    std::uint64_t m_nextSample = 0; // stream sample the emphasis memory has reached
};

} // namespace vesk::halvane::simsdr
