// Feeds the classification rules the texts and identifiers a system reports for a device:
// names, makers and SoapySDR key/value pairs are outside input.
//
// Input: bytes 0-3 are the vendor and product identifiers (big-endian); the rest is lines:
// the name, the manufacturer, then "key=value" pairs of one receiver enumeration result.
#include "sensors/DeviceClassifier.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

using namespace vesk::halvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isCategory(SensorCategory category)
{
    return quint8(category) <= quint8(SensorCategory::Unknown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QVector<DeviceClassification> table = DeviceClassifier::builtInTable();
    if (size < 4)
        return 0;
    USBDeviceDescriptor device;
    device.vendorId = quint16((data[0] << 8) | data[1]);
    device.productId = quint16((data[2] << 8) | data[3]);
    const QList<QByteArray> lines =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4)).split('\n');
    device.name = QString::fromUtf8(lines.value(0));
    device.manufacturer = QString::fromUtf8(lines.value(1));

    const SensorCategory category = DeviceClassifier::classify(table, device);
    check(isCategory(category));
    check(!sensorCategoryToString(category).isEmpty());
    // Identifiers outside the table leave the decision to the keywords.
    bool inTable = false;
    for (const DeviceClassification &row : table)
        inTable = inTable || (row.vendorId == device.vendorId && row.productId == device.productId);
    if (!inTable)
        check(category == DeviceClassifier::keywordCategory(device.name, device.manufacturer));

    const SensorCategory serial = DeviceClassifier::serialPortCategory(device.name, device.manufacturer);
    check(serial == SensorCategory::EMFMeter || serial == SensorCategory::Thermal || serial == SensorCategory::Unknown);
    const SensorCategory camera = DeviceClassifier::cameraCategory(device.name);
    check(camera == SensorCategory::VisualCapture || camera == SensorCategory::Thermal);

    std::map<std::string, std::string> args;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0)
            args[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
    }
    const USBDeviceDescriptor receiver = DeviceClassifier::sdrDescriptor(args);
    check(receiver.category == SensorCategory::RFReceiver);
    check(receiver.busPath.startsWith(QLatin1String("sdr:")));
    check(receiver.busPath.size() == 5 + receiver.manufacturer.size() + receiver.serial.size());
    return 0;
}
