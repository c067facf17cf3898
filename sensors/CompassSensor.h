#pragma once

#include "sensors/RecentValues.h"
#include "sensors/SensorProxyDevice.h"

namespace vesk::halvane {

// The machine's compass (Geomagnetic), through iio-sensor-proxy. Reading key: "heading_deg"
// (0 up to 360, clockwise from magnetic north). Score: anomalyscore::compassScore against
// the mean of the recent headings: a machine standing still whose heading swings is the
// anomaly (a magnet, a field nearby).
class CompassSensor : public SensorProxyDevice
{
    Q_OBJECT

public:
    static constexpr std::size_t kRecentHeadings = 10;

    explicit CompassSensor(QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("Compass"); }
    SensorCategory category() const override { return SensorCategory::Geomagnetic; }

protected:
    void onValue(double heading, const QString &unit) override;
    void onCaptureStarted() override { m_recent.clear(); }

private:
    RecentValues<kRecentHeadings> m_recent;
};

} // namespace vesk::halvane
