/*
 * Turns NetworkManager's strength percentages back into dBm and folds a scan's access points into
 * one RSSI per network.
 */
#include "sensors/AccessPointGrouping.h"

#include <algorithm>
#include <unordered_map>

namespace vesk::halvane::accesspoints {

int dbmFromStrengthPercent(int percent)
{
    const int p = std::clamp(percent, 0, 100);
    // For p = 57: (342 + 5) / 10 = 34, so -66 dBm; the +5 rounds half up because p is never
    // negative here.
    return -100 + (6 * p + 5) / 10;
}

std::vector<int> networkRssi(const std::vector<AccessPointSample> &accessPoints)
{
    std::vector<int> rssi;
    rssi.reserve(accessPoints.size());
    std::unordered_map<std::string, std::size_t> indexBySsid;
    for (const AccessPointSample &ap : accessPoints) {
        const int dbm = dbmFromStrengthPercent(ap.strengthPercent);
        if (ap.ssid.empty()) {
            rssi.push_back(dbm);
            continue;
        }
        // The first access point of an SSID fixes its network's slot; later ones only raise it.
        const auto [it, inserted] = indexBySsid.try_emplace(ap.ssid, rssi.size());
        if (inserted)
            rssi.push_back(dbm);
        else
            rssi[it->second] = std::max(rssi[it->second], dbm);
    }
    return rssi;
}

} // namespace vesk::halvane::accesspoints
