#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace vesk::halvane {

// One sample of the radio environment. RSSI values are dBm; a count or RSSI the sample could
// not take is 0, and the two flags say why.
struct WirelessSnapshot
{
    qint32 wifiNetworkCount = 0;
    qint32 wifiStrongestRssi = 0;
    bool wifiScanOk = false;
    qint32 bleDeviceCount = 0;
    qint32 bleStrongestRssi = 0;
    bool blePoweredOn = false;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::WirelessSnapshot)
