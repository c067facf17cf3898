#pragma once

#include "sensors/RecentValues.h"
#include "sensors/SensorProxyDevice.h"

namespace vesk::halvane {

// The machine's ambient light sensor (Environmental), through iio-sensor-proxy. Reading
// keys: "level" and "unit" ("lux", or "vendor" for a sensor that only knows its own scale).
// Score: anomalyscore::lightScore against the median of the recent levels, so a lamp
// switched on or a shadow over the sensor is the anomaly, not the room's brightness.
class AmbientLightSensor : public SensorProxyDevice
{
    Q_OBJECT

public:
    static constexpr std::size_t kRecentLevels = 10;

    explicit AmbientLightSensor(QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("Ambient Light"); }
    SensorCategory category() const override { return SensorCategory::Environmental; }

protected:
    void onValue(double level, const QString &unit) override;
    void onCaptureStarted() override { m_recent.clear(); }

private:
    RecentValues<kRecentLevels> m_recent;
};

} // namespace vesk::halvane
