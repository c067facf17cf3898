#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace vesk::halvane {

// What kind of measuring device a sensor or a discovered device is.
enum class SensorCategory : quint8 {
    RFReceiver = 0,
    EMFMeter = 1,
    AudioCapture = 2,
    VisualCapture = 3,
    Thermal = 4,
    Environmental = 5,
    Motion = 6,
    Geomagnetic = 7,
    Custom = 8,
    Unknown = 9,
};

// The display text; any value outside the enumeration gives "Unknown".
QString sensorCategoryToString(SensorCategory category);

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::SensorCategory)
