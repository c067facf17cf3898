#pragma once

#include "common/SensorCategory.h"
#include "common/USBDeviceDescriptor.h"
#include "sensors/DeviceClassification.h"

#include <QString>
#include <QVector>

#include <map>
#include <string>

namespace vesk::halvane {

// The rules that give a discovered device its category, as pure functions of the texts
// and identifiers the system reports (outside input: any bytes may arrive here).
class DeviceClassifier
{
public:
    static QVector<DeviceClassification> builtInTable();

    // The table's first row with both identifiers equal, else the keyword rules on
    // name and manufacturer, else Unknown.
    static SensorCategory classify(const QVector<DeviceClassification> &table, const USBDeviceDescriptor &device);
    static SensorCategory keywordCategory(const QString &name, const QString &manufacturer);

    // What a serial port's own texts say before the table is consulted: EMF meter, thermal
    // or (still) Unknown.
    static SensorCategory serialPortCategory(const QString &name, const QString &manufacturer);
    // Visual capture, or thermal for a thermal camera.
    static SensorCategory cameraCategory(const QString &name);

    // A receiver from one SoapySDR enumeration result (its key/value texts).
    static USBDeviceDescriptor sdrDescriptor(const std::map<std::string, std::string> &args);
};

} // namespace vesk::halvane
