#pragma once

#include "sensors/SensorDevice.h"
#include "sensors/SensorProxyChannel.h"

namespace vesk::halvane {

class SensorProxyClient;

// One of the machine's own sensors reached through iio-sensor-proxy. Disconnected until the
// service shows the sensor, Ready while it does; capture claims the sensor and only then do
// values arrive, so the sensor is powered only while an investigation runs. A refused claim
// is an Error until the sensor is found again.
class SensorProxyDevice : public SensorDevice
{
    Q_OBJECT

public:
    explicit SensorProxyDevice(const SensorProxyChannel &channel, QObject *parent = nullptr);
    ~SensorProxyDevice() override;

    void initialize() override;   // starts following the service
    void startCapture() override; // claims the sensor
    void stopCapture() override;  // releases it
    void shutdown() override;     // releases it and stops following the service

    SensorProxyClient *client() const { return m_client; }

protected:
    // A value of the claimed sensor, while capturing.
    virtual void onValue(double value, const QString &unit) = 0;
    virtual void onCaptureStarted() {}

private:
    void onPresenceChanged(bool present);
    void onClaimRefused();

    SensorProxyClient *m_client; // a child: it moves to another thread with the sensor
};

} // namespace vesk::halvane
