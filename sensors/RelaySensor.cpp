/*
 * Tracks presence together with the SensorDevice state. Ready needs both initialize and a present
 * source, capture starts only from Ready or Suspended, and losing the source disconnects at once,
 * even mid-capture.
 */
#include "sensors/RelaySensor.h"

namespace vesk::halvane {

RelaySensor::RelaySensor(bool presentAtStart, QObject *parent)
    : SensorDevice(parent)
    , m_present(presentAtStart)
{
}

void RelaySensor::initialize()
{
    m_initialized = true;
    if (m_present && state() == SensorState::Disconnected)
        setState(SensorState::Ready);
}

void RelaySensor::startCapture()
{
    if (state() != SensorState::Ready && state() != SensorState::Suspended)
        return;
    // Runs before the state changes, so relayed values arriving once Capturing is set already see
    // the cleared history.
    onCaptureStarted();
    setState(SensorState::Capturing);
}

void RelaySensor::stopCapture()
{
    if (isCapturing())
        setState(SensorState::Ready);
}

void RelaySensor::shutdown()
{
    // Cleared so that a source reappearing after shutdown does not make the sensor Ready.
    m_initialized = false;
    setState(SensorState::Disconnected);
}

void RelaySensor::setPresent(bool present)
{
    if (present == m_present)
        return;
    m_present = present;
    if (!present)
        setState(SensorState::Disconnected);
    else if (m_initialized && state() == SensorState::Disconnected)
        setState(SensorState::Ready);
}

} // namespace vesk::halvane
