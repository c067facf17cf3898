#pragma once

#include <QDataStream>
#include <QMetaType>
#include <cstdint>

namespace vesk::halvane {

// Stored in 8 bits; values outside 0..5 are kept as read from a profile file and
// produce no audio.
enum class DemodulationMode : std::uint8_t {
    AM = 0,
    NFM = 1,
    WFM = 2,
    USB = 3,
    LSB = 4,
    RAW = 5,
};

inline QDataStream &operator<<(QDataStream &out, DemodulationMode mode)
{
    return out << static_cast<quint8>(mode);
}

inline QDataStream &operator>>(QDataStream &in, DemodulationMode &mode)
{
    quint8 value = 0;
    in >> value;
    mode = static_cast<DemodulationMode>(value);
    return in;
}

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::DemodulationMode)
