/*
 * Maps a SensorProxyClient's signals onto the SensorDevice states. Presence returns Disconnected
 * or Error to Ready, absence gives Disconnected, and a refused claim gives Error. Capture claims
 * the sensor through the client, and values reach onValue only while capturing; stopping or
 * shutting down releases the claim.
 */
#include "sensors/SensorProxyDevice.h"

#include "sensors/SensorProxyClient.h"

namespace vesk::halvane {

SensorProxyDevice::SensorProxyDevice(const SensorProxyChannel &channel, QObject *parent)
    : SensorDevice(parent)
    , m_client(new SensorProxyClient(channel, this))
{
    connect(m_client, &SensorProxyClient::presenceChanged, this, &SensorProxyDevice::onPresenceChanged);
    connect(m_client, &SensorProxyClient::claimRefused, this, &SensorProxyDevice::onClaimRefused);
    connect(m_client, &SensorProxyClient::valueChanged, this, [this](double value, const QString &unit) {
        // Values arriving outside capture, such as after stopCapture released the claim, are
        // dropped here rather than passed on.
        if (isCapturing())
            onValue(value, unit);
    });
}

SensorProxyDevice::~SensorProxyDevice() = default;

void SensorProxyDevice::initialize()
{
    m_client->start();
}

void SensorProxyDevice::startCapture()
{
    if (state() != SensorState::Ready && state() != SensorState::Suspended)
        return;
    // onCaptureStarted runs before the claim is asked for, so a subclass is reset before any value
    // of this capture can reach onValue.
    onCaptureStarted();
    m_client->setClaimed(true);
    setState(SensorState::Capturing);
}

void SensorProxyDevice::stopCapture()
{
    m_client->setClaimed(false);
    if (isCapturing())
        setState(SensorState::Ready);
}

void SensorProxyDevice::shutdown()
{
    m_client->setClaimed(false);
    m_client->stop();
    setState(SensorState::Disconnected);
}

void SensorProxyDevice::onPresenceChanged(bool present)
{
    if (!present) {
        // Gone: whoever wants it again (a running investigation) claims it when it is back.
        m_client->setClaimed(false);
        setState(SensorState::Disconnected);
    } else if (state() == SensorState::Disconnected || state() == SensorState::Error) {
        setState(SensorState::Ready);
    }
}

void SensorProxyDevice::onClaimRefused()
{
    setState(SensorState::Error);
}

} // namespace vesk::halvane
