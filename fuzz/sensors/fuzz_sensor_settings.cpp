// Feeds a sensor's settings reader JSON from a file: whatever it holds, the threshold stays
// within 0 … 1 and the polling rate a finite number of at least 0.1 per second.
#include "sensors/SensorDevice.h"
#include "tests/sensors/TestSensor.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vesk::halvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!doc.isObject())
        return 0;
    TestSensor sensor(QStringLiteral("Fuzz"), SensorCategory::Custom);
    sensor.fromJson(doc.object());
    check(sensor.anomalyThreshold() >= 0.0f && sensor.anomalyThreshold() <= 1.0f);
    check(std::isfinite(sensor.pollingRate()) && sensor.pollingRate() >= SensorDevice::kMinPollingRate);
    // What it writes back reads back to the same settings.
    const QJsonObject written = sensor.toJson();
    TestSensor copy(QStringLiteral("Copy"), SensorCategory::Custom);
    copy.fromJson(written);
    check(copy.anomalyThreshold() == sensor.anomalyThreshold());
    check(copy.pollingRate() == sensor.pollingRate());
    return 0;
}
