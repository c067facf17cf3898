#pragma once

#include "common/SensorCategory.h"
#include "common/SensorState.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QUuid>

namespace vesk::halvane {

// A description of one sensor. The base sensor fills identity, name, category and state;
// concrete sensors may add maker, model, serial number, connection path and more.
struct SensorDeviceInfo
{
    QUuid id;
    QString name;
    QString manufacturer;
    QString model;
    QString serialNumber;
    QString connectionPath;
    SensorCategory category = SensorCategory::Unknown;
    SensorState state = SensorState::Disconnected;
    QJsonObject extra;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::SensorDeviceInfo)
