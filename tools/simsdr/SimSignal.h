#pragma once

#include "tools/simsdr/SimConfig.h"
#include "tools/simsdr/StationSynth.h"
#include "tools/simsdr/TunerSettling.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vesk::halvane::simsdr {

// The air as the antenna hears it: a noise floor everywhere plus the configured stations,
// rendered for whatever the receiver is tuned to.
class SimSignal {
public:
    explicit SimSignal(const SimConfig& config);

    // Writes n samples starting at stream sample `first`.
    void render(std::complex<float>* out, std::size_t n, std::uint64_t first, double centreHz, double sampleRate);

private:
    std::vector<StationSynth> m_stations;
    float m_noiseAmplitude;
    std::minstd_rand m_random;
    std::vector<float> m_scratch;
    // The tuner settles after every change of frequency or rate.
    TunerSettling m_settling;
    double m_settledCentreHz = -1.0;
    double m_settledRate = -1.0;
};

} // namespace vesk::halvane::simsdr
