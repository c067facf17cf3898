#pragma once

#include "common/SensorReading.h"

#include <QMetaType>
#include <QString>
#include <QVector>
#include <QtGlobal>

namespace vesk::halvane {

// Anomalous readings of several distinct sensors close together in time.
struct MultiSensorAnomaly
{
    double timestamp = 0.0;          // mean of the readings' timestamps
    QVector<SensorReading> readings; // oldest first, at most one per sensor
    float aggregateScore = 0.0f;     // mean of the readings' scores
    quint32 sensorCount = 0;
    QString summary;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::MultiSensorAnomaly)
