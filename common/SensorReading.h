#pragma once

#include "common/SensorCategory.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QUuid>

namespace vesk::halvane {

// One measurement of one sensor. `timestamp` is seconds on the sensor's time base: the
// clock of the hub it is registered with, or else the time since the sensor was created.
struct SensorReading
{
    QUuid sensorId;
    SensorCategory category = SensorCategory::Unknown;
    double timestamp = 0.0;
    QDateTime wallClock; // UTC
    QJsonObject data;    // keys are the concrete sensor's
    float anomalyScore = 0.0f;
    bool isAnomaly = false;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::SensorReading)
