/*
 * Turns each sensor category into the name shown to the user.
 */
#include "common/SensorCategory.h"

namespace vesk::halvane {

QString sensorCategoryToString(SensorCategory category)
{
    switch (category) {
    case SensorCategory::RFReceiver: return QStringLiteral("RF Receiver");
    case SensorCategory::EMFMeter: return QStringLiteral("EMF Meter");
    case SensorCategory::AudioCapture: return QStringLiteral("Audio Capture");
    case SensorCategory::VisualCapture: return QStringLiteral("Visual Capture");
    case SensorCategory::Thermal: return QStringLiteral("Thermal");
    case SensorCategory::Environmental: return QStringLiteral("Environmental");
    case SensorCategory::Motion: return QStringLiteral("Motion");
    case SensorCategory::Geomagnetic: return QStringLiteral("Geomagnetic");
    case SensorCategory::Custom: return QStringLiteral("Custom");
    // Unknown, and any value outside the enum, fall through to "Unknown".
    case SensorCategory::Unknown: break;
    }
    return QStringLiteral("Unknown");
}

} // namespace vesk::halvane
