/*
 * Maps what the system reports about a device to a SensorCategory. An exact vendor/product match
 * in a table comes first, then substring keyword rules on the lowered name and manufacturer.
 * Serial ports and cameras have their own narrower rules. An SDR enumeration result becomes a
 * descriptor whose category is always RFReceiver. No function keeps state, so they may be called
 * in any order.
 */
#include "sensors/DeviceClassifier.h"

#include <QLatin1String>

#include <initializer_list>

namespace vesk::halvane {

namespace {

// These are plain substring tests, so a short word also matches inside longer ones: "gq" hits any
// text containing those two letters.
bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words)
        if (text.contains(QLatin1String(word)))
            return true;
    return false;
}

QString lowered(const QString &name, const QString &manufacturer)
{
    // The space keeps the end of the name and the start of the manufacturer from forming a keyword
    // together.
    return (name + QLatin1Char(' ') + manufacturer).toLower();
}

QString valueOf(const std::map<std::string, std::string> &args, const char *key)
{
    // A missing key yields an empty string rather than an error.
    const auto it = args.find(key);
    return it == args.end() ? QString() : QString::fromStdString(it->second);
}

} // namespace

// Builds a new vector on each call, so callers may extend or replace their copy.
QVector<DeviceClassification> DeviceClassifier::builtInTable()
{
    using C = SensorCategory;
    return {
        {0x0BDA, 0x2832, C::RFReceiver, QStringLiteral("RTL-SDR (RTL2832U)")},
        {0x0BDA, 0x2838, C::RFReceiver, QStringLiteral("RTL-SDR (RTL2838)")},
        {0x1D50, 0x6089, C::RFReceiver, QStringLiteral("HackRF One")},
        {0x1D50, 0x604B, C::RFReceiver, QStringLiteral("Airspy")},
        {0x1D50, 0x60A1, C::RFReceiver, QStringLiteral("Airspy HF+")},
        {0x10C4, 0xEA60, C::EMFMeter, QStringLiteral("GQ EMF-390 (CP210x)")},
        {0x0483, 0x5740, C::RFReceiver, QStringLiteral("TinySA/NanoVNA (STM32)")},
        {0x1235, 0x8200, C::AudioCapture, QStringLiteral("Focusrite Scarlett")},
        {0x1235, 0x8210, C::AudioCapture, QStringLiteral("Focusrite Scarlett 2i2")},
        {0x2573, 0x0001, C::AudioCapture, QStringLiteral("Universal Audio")},
        {0x09CB, 0x1996, C::Thermal, QStringLiteral("FLIR ONE")},
        {0x289D, 0x0010, C::Thermal, QStringLiteral("Seek Thermal")},
        {0x2341, 0x0043, C::Environmental, QStringLiteral("Arduino Mega 2560")},
        {0x2341, 0x0001, C::Environmental, QStringLiteral("Arduino Uno")},
    };
}

SensorCategory DeviceClassifier::classify(const QVector<DeviceClassification> &table,
                                          const USBDeviceDescriptor &device)
{
    // The scan runs in table order, so with duplicate identifier pairs the earlier row wins.
    for (const DeviceClassification &row : table)
        if (row.vendorId == device.vendorId && row.productId == device.productId)
            return row.category;
    return keywordCategory(device.name, device.manufacturer);
}

SensorCategory DeviceClassifier::keywordCategory(const QString &name, const QString &manufacturer)
{
    const QString text = lowered(name, manufacturer);
    // The first matching rule wins, so order matters: "USB Audio Camera" hits the audio rule and
    // is AudioCapture, never VisualCapture.
    if (containsAny(text, {"sdr", "rtl", "hackrf", "airspy"}))
        return SensorCategory::RFReceiver;
    if (containsAny(text, {"emf", "gq", "trifield"}))
        return SensorCategory::EMFMeter;
    if (containsAny(text, {"microphone", "audio", "focusrite", "scarlett"}))
        return SensorCategory::AudioCapture;
    if (containsAny(text, {"webcam", "camera"}))
        return SensorCategory::VisualCapture;
    if (containsAny(text, {"thermal", "flir"}))
        return SensorCategory::Thermal;
    if (containsAny(text, {"accelerometer", "motion"}))
        return SensorCategory::Motion;
    if (containsAny(text, {"magnetometer", "compass"}))
        return SensorCategory::Geomagnetic;
    if (containsAny(text, {"barometer", "humidity", "geiger"}))
        return SensorCategory::Environmental;
    return SensorCategory::Unknown;
}

SensorCategory DeviceClassifier::serialPortCategory(const QString &name, const QString &manufacturer)
{
    const QString text = lowered(name, manufacturer);
    // Only meters and thermal probes are recognised here; anything else stays Unknown, so the
    // table still decides.
    if (containsAny(text, {"gq", "emf"}))
        return SensorCategory::EMFMeter;
    if (containsAny(text, {"thermo", "temperature"}))
        return SensorCategory::Thermal;
    return SensorCategory::Unknown;
}

SensorCategory DeviceClassifier::cameraCategory(const QString &name)
{
    // Any camera without a thermal keyword counts as visual capture; this rule has no Unknown
    // outcome.
    return containsAny(name.toLower(), {"thermal", "flir", "seek"}) ? SensorCategory::Thermal
                                                                    : SensorCategory::VisualCapture;
}

USBDeviceDescriptor DeviceClassifier::sdrDescriptor(const std::map<std::string, std::string> &args)
{
    USBDeviceDescriptor device;
    // The label is preferred, then the product, then a fixed name.
    if (args.count("label"))
        device.name = valueOf(args, "label");
    else if (args.count("product"))
        device.name = valueOf(args, "product");
    else
        device.name = QStringLiteral("SDR Device");
    device.manufacturer = valueOf(args, "driver");
    device.serial = valueOf(args, "serial");
    // A missing driver or serial leaves its field empty; for example, driver "x" with no serial
    // gives "sdr:x:".
    device.busPath = QStringLiteral("sdr:%1:%2").arg(device.manufacturer, device.serial);
    device.category = SensorCategory::RFReceiver;
    return device;
}

} // namespace vesk::halvane
