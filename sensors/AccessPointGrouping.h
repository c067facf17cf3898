#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::halvane {

// One access point as NetworkManager describes it: the SSID bytes and the signal strength as
// NetworkManager's 0-100 percentage (any byte value is accepted and clamped).
struct AccessPointSample
{
    std::string ssid;
    int strengthPercent = 0;
};

// Turns a scan's access points into networks. Pure: no Qt, no I/O.
namespace accesspoints {

// NetworkManager derives its percentage from dBm as 100 - (|clamp(dBm, -100, -40) + 40| * 100 / 60);
// this is its inverse, rounded to whole dBm: -100 + round(0.6 * percent), so 0 % is -100 dBm and
// 100 % is -40 dBm.
int dbmFromStrengthPercent(int percent);

// The RSSI of each network, strongest access point of each. Access points that share a
// non-empty SSID are one network; a hidden network (empty SSID) counts once per access point.
// Order: first appearance.
std::vector<int> networkRssi(const std::vector<AccessPointSample> &accessPoints);

} // namespace accesspoints
} // namespace vesk::halvane
