#pragma once

#include <vector>

namespace vesk::halvane {

// What one Wi-Fi scan found: `ok` when the machine has a Wi-Fi interface and its scan returned
// without error; then the RSSI in dBm of every visible network.
struct WifiScanResult
{
    bool ok = false;
    std::vector<int> networkRssi;
};

// The Wi-Fi side of the platform layer under the wireless scanner. scan() blocks for the
// duration of the scan and is called on worker threads only, possibly by two at once.
class WifiClient
{
public:
    virtual ~WifiClient() = default;
    virtual WifiScanResult scan() = 0;
};

} // namespace vesk::halvane
