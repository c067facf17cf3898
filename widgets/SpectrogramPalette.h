#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>

namespace vesk::halvane {

// The colour scale of a spectrogram: 256 colours from the quietest level shown to the loudest,
// and the dB range mapped onto them.
class SpectrogramPalette
{
public:
    enum Scale { Heat, Grey, Ocean };
    static QStringList scaleNames(); // in the order of Scale

    explicit SpectrogramPalette(Scale scale = Heat, float floorDb = -100.0f, float ceilingDb = -10.0f);

    void setScale(Scale scale);
    Scale scale() const { return m_scale; }
    // Levels at or below `floorDb` take the first colour, at or above `ceilingDb` the last. A
    // range narrower than 1 dB is widened to 1 dB above the floor.
    void setRange(float floorDb, float ceilingDb);
    float floorDb() const { return m_floor; }
    float ceilingDb() const { return m_ceiling; }

    QRgb colour(float db) const { return m_colours[std::size_t(index(db))]; }
    int index(float db) const
    {
        const float at = (db - m_floor) * m_perDb;
        return at <= 0.0f ? 0 : at >= 255.0f ? 255 : int(at);
    }
    const std::array<QRgb, 256> &colours() const { return m_colours; }

private:
    Scale m_scale;
    float m_floor;
    float m_ceiling;
    float m_perDb = 1.0f;
    std::array<QRgb, 256> m_colours{};
};

} // namespace vesk::halvane
