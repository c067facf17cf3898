/*
 * Describes the two iio-sensor-proxy channels the program reads, the ambient light level and the
 * compass heading, and turns a map of D-Bus properties from that service into checked values:
 * presence only as a boolean, the measurement only as a finite number in range or as the channel's
 * "no value yet" marker, and the unit only as a short plain word.
 */
#include "sensors/SensorProxyChannel.h"

#include "sensors/DBusHelpers.h"

#include <QMetaType>

#include <cmath>

namespace vesk::halvane {

namespace {

// Units iio-sensor-proxy reports are short words ("lux", "vendor").
constexpr qsizetype kMaxUnitLength = 16;

std::optional<double> number(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

bool isPlainWord(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxUnitLength)
        return false;
    for (QChar c : text) {
        // ASCII letters and digits, underscore and hyphen only, 1 to 16 characters, so "lux"
        // passes and text with spaces or accents does not.
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('_') && c != QLatin1Char('-'))
            return false;
    }
    return true;
}

} // namespace

SensorProxyChannel SensorProxyChannel::ambientLight()
{
    SensorProxyChannel channel;
    channel.logName = QStringLiteral("AmbientLightSensor");
    channel.description = QStringLiteral("ambient light sensor");
    channel.objectPath = QStringLiteral("/net/hadess/SensorProxy");
    channel.interface = QStringLiteral("net.hadess.SensorProxy");
    channel.claimMethod = QStringLiteral("ClaimLight");
    channel.releaseMethod = QStringLiteral("ReleaseLight");
    channel.presenceProperty = QStringLiteral("HasAmbientLight");
    channel.valueProperty = QStringLiteral("LightLevel");
    channel.unitProperty = QStringLiteral("LightLevelUnit");
    // Direct sunlight is about 120 000 lux; vendor units are smaller numbers still.
    channel.minValue = 0.0;
    channel.maxValue = 1e6;
    return channel;
}

SensorProxyChannel SensorProxyChannel::compass()
{
    SensorProxyChannel channel;
    channel.logName = QStringLiteral("CompassSensor");
    channel.description = QStringLiteral("compass");
    channel.objectPath = QStringLiteral("/net/hadess/SensorProxy/Compass");
    channel.interface = QStringLiteral("net.hadess.SensorProxy.Compass");
    channel.claimMethod = QStringLiteral("ClaimCompass");
    channel.releaseMethod = QStringLiteral("ReleaseCompass");
    channel.presenceProperty = QStringLiteral("HasCompass");
    channel.valueProperty = QStringLiteral("CompassHeading");
    channel.minValue = 0.0;
    channel.maxValue = 360.0;
    channel.unknownValue = -1.0;
    return channel;
}

SensorProxyProperties readSensorProxyProperties(const SensorProxyChannel &channel, const QVariantMap &properties)
{
    SensorProxyProperties out;
    const auto presence = properties.constFind(channel.presenceProperty);
    if (presence != properties.cend()) {
        const QVariant value = dbus::unwrap(*presence);
        if (value.metaType() == QMetaType::fromType<bool>())
            out.present = value.toBool();
    }
    const auto measured = properties.constFind(channel.valueProperty);
    if (measured != properties.cend()) {
        const std::optional<double> value = number(dbus::unwrap(*measured));
        // The marker is checked before the range because the compass's -1 lies below minValue and
        // would otherwise be dropped unnoticed. Example, compass: -1 sets valueUnknown, 359.9 is
        // kept, 360 and NaN are dropped.
        if (value && channel.unknownValue && *value == *channel.unknownValue)
            out.valueUnknown = true;
        // The upper end is open: a compass heading of 360 is 0 and should have said so.
        else if (value && std::isfinite(*value) && *value >= channel.minValue && *value < channel.maxValue)
            out.value = value;
    }
    // A channel with no unit property, the compass here, never sets a unit.
    if (!channel.unitProperty.isEmpty()) {
        const auto unit = properties.constFind(channel.unitProperty);
        if (unit != properties.cend()) {
            const QVariant value = dbus::unwrap(*unit);
            if (value.metaType() == QMetaType::fromType<QString>() && isPlainWord(value.toString()))
                out.unit = value.toString();
        }
    }
    return out;
}

} // namespace vesk::halvane
