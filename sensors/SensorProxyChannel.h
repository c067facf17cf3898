#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace vesk::halvane {

// One of the machine's own sensors as iio-sensor-proxy offers it on the system bus: where it
// lives, how it is claimed, which properties say whether it exists and what it measures, and
// the range a believable value lies in.
struct SensorProxyChannel
{
    QString logName;       // the class name our log lines start with
    QString description;   // "ambient light sensor", "compass"
    QString objectPath;
    QString interface;
    QString claimMethod;
    QString releaseMethod;
    QString presenceProperty; // boolean: the machine has the sensor
    QString valueProperty;    // double: the measurement
    QString unitProperty;     // string: the measurement's unit; empty when it has none
    double minValue = 0.0;
    double maxValue = 0.0;
    // A value below minValue that means "no value yet" rather than damage (the compass's -1).
    std::optional<double> unknownValue;

    static SensorProxyChannel ambientLight();
    static SensorProxyChannel compass();
};

// What a set of properties from the service says, every part checked: a value of the wrong
// D-Bus type, not finite or out of range, or a unit that is not a short plain word, counts as
// not said at all. A pure function of its input, so it can be fuzzed on its own.
struct SensorProxyProperties
{
    std::optional<bool> present;
    std::optional<double> value;
    bool valueUnknown = false; // the service said it has no value yet
    std::optional<QString> unit;
};

SensorProxyProperties readSensorProxyProperties(const SensorProxyChannel &channel, const QVariantMap &properties);

} // namespace vesk::halvane
