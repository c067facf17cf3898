#pragma once

// IQ as a receiver tuned to a frequency would see it, generated in the test: stations at
// offsets from the tuned frequency, each carrying a tone as FM or AM, over Gaussian noise.
// Consecutive calls continue the same signal, so it can be cut into blocks of any size.
//   SyntheticAir air(2.4e6, {{0.0, 1000.0}}, -60.0);
//   const IqSamples block = air.next(4096);

#include "sdr/IqSamples.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace vesk::halvane::test {

struct SyntheticStation
{
    double offsetHz = 0.0;     // from the tuned frequency
    double toneHz = 1000.0;
    double deviationHz = 75e3; // FM; 0 makes the station AM
    float amplitude = 0.25f;   // carrier
    double amDepth = 0.8;
    float toneLevel = 1.0f;    // share of full deviation (or depth) the tone uses
};

class SyntheticAir
{
public:
    SyntheticAir(double sampleRate, std::vector<SyntheticStation> stations, double noiseDbfs = -60.0,
                 unsigned seed = 1)
        : m_rate(sampleRate), m_stations(std::move(stations)), m_phases(m_stations.size(), 0.0),
          m_noise(0.0f, float(std::sqrt(std::pow(10.0, noiseDbfs / 10.0) / 2.0))), m_random(seed)
    {
    }

    IqSamples next(std::size_t count)
    {
        IqSamples block(count);
        for (auto &sample : block) {
            const double t = double(m_sample++) / m_rate;
            std::complex<double> sum{double(m_noise(m_random)), double(m_noise(m_random))};
            for (std::size_t s = 0; s < m_stations.size(); ++s) {
                const SyntheticStation &st = m_stations[s];
                const double tone = st.toneLevel * std::sin(2.0 * M_PI * st.toneHz * t);
                double &phase = m_phases[s];
                if (st.deviationHz > 0.0) {
                    phase += 2.0 * M_PI * (st.offsetHz + st.deviationHz * tone) / m_rate;
                    sum += std::polar(double(st.amplitude), phase);
                } else {
                    phase += 2.0 * M_PI * st.offsetHz / m_rate;
                    sum += std::polar(st.amplitude * (1.0 + st.amDepth * tone), phase);
                }
                phase = std::remainder(phase, 2.0 * M_PI);
            }
            sample = std::complex<float>(sum);
        }
        return block;
    }

private:
    double m_rate;
    std::vector<SyntheticStation> m_stations;
    std::vector<double> m_phases;
    std::normal_distribution<float> m_noise;
    std::mt19937 m_random;
    std::size_t m_sample = 0;
};

} // namespace vesk::halvane::test
