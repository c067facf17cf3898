/*
 * Keeps recent histories of four wireless measures from every snapshot, capturing or not. While
 * capturing, it emits a reading scored against the medians taken before the snapshot was added. A
 * measure not taken is NaN and is kept out of both the history and the reading.
 */
#include "sensors/WirelessEnvironmentSensor.h"

#include "sensors/AnomalyScores.h"

#include <QJsonObject>

#include <cmath>
#include <limits>

namespace vesk::halvane {

namespace {

constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

} // namespace

WirelessEnvironmentSensor::WirelessEnvironmentSensor(QObject *parent)
    : RelaySensor(false, parent)
{
    qRegisterMetaType<WirelessSnapshot>("vesk::halvane::WirelessSnapshot");
}

double WirelessEnvironmentSensor::medianOf(const Recent &recent)
{
    // NaN until kMinRecentSnapshots values are held, so the first snapshots have no baseline.
    return recent.size() >= kMinRecentSnapshots ? recent.median() : kNotMeasured;
}

void WirelessEnvironmentSensor::onSnapshot(const WirelessSnapshot &snap)
{
    // Present if either radio worked. Otherwise nothing is recorded, and the histories keep their
    // earlier values.
    setPresent(snap.wifiScanOk || snap.blePoweredOn);
    if (!isPresent())
        return;

    // A strongest signal exists only where something was heard.
    anomalyscore::WirelessMeasure now{kNotMeasured, kNotMeasured, kNotMeasured, kNotMeasured};
    if (snap.wifiScanOk) {
        // A scan that heard nothing still counts: zero networks go into the history, but the
        // strongest signal stays NaN and is skipped.
        now.wifiNetworks = snap.wifiNetworkCount;
        if (snap.wifiNetworkCount > 0)
            now.wifiStrongestDbm = snap.wifiStrongestRssi;
    }
    if (snap.blePoweredOn) {
        now.bleDevices = snap.bleDeviceCount;
        if (snap.bleDeviceCount > 0)
            now.bleStrongestDbm = snap.bleStrongestRssi;
    }
    // The medians are taken before the current snapshot is added, so a snapshot is never part of
    // its own baseline.
    const anomalyscore::WirelessMeasure median{medianOf(m_wifiNetworks), medianOf(m_wifiStrongest),
                                               medianOf(m_bleDevices), medianOf(m_bleStrongest)};
    const auto remember = [](Recent &recent, double value) {
        if (!std::isnan(value))
            recent.add(value);
    };
    remember(m_wifiNetworks, now.wifiNetworks);
    remember(m_wifiStrongest, now.wifiStrongestDbm);
    remember(m_bleDevices, now.bleDevices);
    remember(m_bleStrongest, now.bleStrongestDbm);
    // The histories grow even outside capture, so a baseline can be ready as soon as capture
    // starts.
    if (!isCapturing())
        return;

    QJsonObject data{{QStringLiteral("wifi_scanned"), snap.wifiScanOk},
                     {QStringLiteral("bluetooth_on"), snap.blePoweredOn}};
    const auto put = [&data](const char *key, double value) {
        if (!std::isnan(value))
            data.insert(QLatin1String(key), value);
    };
    put("wifi_networks", now.wifiNetworks);
    put("wifi_strongest_dbm", now.wifiStrongestDbm);
    put("ble_devices", now.bleDevices);
    put("ble_strongest_dbm", now.bleStrongestDbm);
    buildReading(data, anomalyscore::wirelessScore(now, median));
}

} // namespace vesk::halvane
