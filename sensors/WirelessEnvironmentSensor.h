#pragma once

#include "sensors/RecentValues.h"
#include "sensors/RelaySensor.h"
#include "sensors/WirelessSnapshot.h"

namespace vesk::halvane {

// The radio environment around the investigator as a sensor (Custom: it is the machine's
// Wi-Fi and Bluetooth, not the spirit box's receiver), fed by the wireless scanner's
// snapshots; present while a snapshot could take Wi-Fi or Bluetooth at all. Reading keys:
// "wifi_scanned", "bluetooth_on", and, where measured, "wifi_networks",
// "wifi_strongest_dbm", "ble_devices", "ble_strongest_dbm". Score:
// anomalyscore::wirelessScore against the medians of the recent snapshots.
class WirelessEnvironmentSensor : public RelaySensor
{
    Q_OBJECT

public:
    // A minute of snapshots at the scanner's five-second interval; three make a past.
    static constexpr std::size_t kRecentSnapshots = 12;
    static constexpr std::size_t kMinRecentSnapshots = 3;

    explicit WirelessEnvironmentSensor(QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("Wireless Environment"); }
    SensorCategory category() const override { return SensorCategory::Custom; }

public slots:
    void onSnapshot(const vesk::halvane::WirelessSnapshot &snap);

private:
    using Recent = RecentValues<kRecentSnapshots>;
    static double medianOf(const Recent &recent);

    Recent m_wifiNetworks;
    Recent m_wifiStrongest;
    Recent m_bleDevices;
    Recent m_bleStrongest;
};

} // namespace vesk::halvane
