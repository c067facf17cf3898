/*
 * Gives each sensor state its display text, one fixed string per enumerator.
 */
#include "common/SensorState.h"

namespace vesk::halvane {

QString sensorStateToString(SensorState state)
{
    switch (state) {
    case SensorState::Disconnected: return QStringLiteral("Disconnected");
    case SensorState::Discovered: return QStringLiteral("Discovered");
    case SensorState::Initializing: return QStringLiteral("Initializing");
    case SensorState::Ready: return QStringLiteral("Ready");
    case SensorState::Capturing: return QStringLiteral("Capturing");
    case SensorState::Error: return QStringLiteral("Error");
    case SensorState::Suspended: return QStringLiteral("Suspended");
    }
    // Reached only when the value is none of the seven enumerators, such as a byte 7 cast to
    // SensorState.
    return QStringLiteral("Unknown");
}

} // namespace vesk::halvane
