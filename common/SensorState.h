#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace vesk::halvane {

// Where a sensor is in its life: found, set up, capturing, paused, failed.
enum class SensorState : quint8 {
    Disconnected = 0,
    Discovered = 1,
    Initializing = 2,
    Ready = 3,
    Capturing = 4,
    Error = 5,
    Suspended = 6,
};

// The display text; any value outside the enumeration gives "Unknown".
QString sensorStateToString(SensorState state);

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::SensorState)
