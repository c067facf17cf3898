/*
 * Builds a 256-colour table by linear interpolation between the stops of a scale, and holds the dB
 * range with the factor index() uses to map a level onto that table; setScale rebuilds only the
 * table, setRange only the mapping.
 */
#include "widgets/SpectrogramPalette.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::halvane {

namespace {

struct Stop
{
    float at;
    QColor colour;
};

std::vector<Stop> stopsOf(SpectrogramPalette::Scale scale)
{
    switch (scale) {
    case SpectrogramPalette::Grey:
        return {{0.0f, QColor(0, 0, 0)}, {1.0f, QColor(255, 255, 255)}};
    case SpectrogramPalette::Ocean:
        return {{0.0f, QColor(68, 1, 84)},   {0.25f, QColor(59, 82, 139)}, {0.5f, QColor(33, 145, 140)},
                {0.75f, QColor(94, 201, 98)}, {1.0f, QColor(253, 231, 37)}};
    case SpectrogramPalette::Heat:
        // Heat breaks out to the final return, which also serves any value the switch does not
        // match.
        break;
    }
    return {{0.0f, QColor(0, 0, 0)},       {0.35f, QColor(120, 0, 60)},  {0.6f, QColor(220, 40, 0)},
            {0.85f, QColor(255, 200, 0)}, {1.0f, QColor(255, 255, 230)}};
}

} // namespace

QStringList SpectrogramPalette::scaleNames()
{
    return {QStringLiteral("Heat"), QStringLiteral("Grey"), QStringLiteral("Ocean")};
}

SpectrogramPalette::SpectrogramPalette(Scale scale, float floorDb, float ceilingDb)
    : m_scale(scale)
    , m_floor(floorDb)
    , m_ceiling(ceilingDb)
{
    // These calls compute the table and m_perDb, which the initialisers leave empty and at 1.
    setScale(scale);
    setRange(floorDb, ceilingDb);
}

void SpectrogramPalette::setScale(Scale scale)
{
    m_scale = scale;
    const std::vector<Stop> stops = stopsOf(scale);
    for (std::size_t i = 0; i < m_colours.size(); ++i) {
        const float t = float(i) / 255.0f;
        std::size_t s = 1;
        // Example: Ocean at t = 0.3 stops at s = 2, mixing stops 0.25 and 0.5 with f = 0.2.
        while (s + 1 < stops.size() && stops[s].at < t)
            ++s;
        const Stop &a = stops[s - 1];
        const Stop &b = stops[s];
        const float f = std::clamp((t - a.at) / (b.at - a.at), 0.0f, 1.0f);
        const auto mix = [f](int x, int y) { return int(std::lround(x + (y - x) * f)); };
        m_colours[i] = qRgb(mix(a.colour.red(), b.colour.red()), mix(a.colour.green(), b.colour.green()),
                            mix(a.colour.blue(), b.colour.blue()));
    }
}

void SpectrogramPalette::setRange(float floorDb, float ceilingDb)
{
    // Non-finite bounds leave the previous range in place.
    if (!std::isfinite(floorDb) || !std::isfinite(ceilingDb))
        return;
    m_floor = floorDb;
    // Example: floor -50 and ceiling -60 become -50..-49, giving 255 steps per dB.
    m_ceiling = std::max(ceilingDb, floorDb + 1.0f);
    m_perDb = 255.0f / (m_ceiling - m_floor);
}

} // namespace vesk::halvane
