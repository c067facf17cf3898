#include "tools/simsdr/SignalTables.h"

#include <cmath>
#include <random>

namespace vesk::halvane::simsdr {

const SignalTables& SignalTables::instance()
{
    static const SignalTables tables;
    return tables;
}

SignalTables::SignalTables()
    : m_phasors(std::size_t(1) << kPhaseBits)
    , m_noise(kNoiseSize)
{
    const double step = 2.0 * 3.14159265358979323846 / static_cast<double>(m_phasors.size());
    for (std::size_t k = 0; k < m_phasors.size(); ++k) {
        // Sample the middle of each phase bin so that truncating the phase does not bias it.
        const double angle = (static_cast<double>(k) + 0.5) * step;
        m_phasors[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }

    std::mt19937 generator(20240611u);
    std::normal_distribution<float> gauss(0.0f, std::sqrt(0.5f));
    for (auto& n : m_noise)
        n = {gauss(generator), gauss(generator)};
}

} // namespace vesk::halvane::simsdr
