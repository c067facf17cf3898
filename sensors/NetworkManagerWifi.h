#pragma once

#include "sensors/WifiClient.h"

#include <QString>

#include <atomic>
#include <mutex>

namespace vesk::halvane {

// Wi-Fi through NetworkManager's D-Bus API on the system bus: the first Wi-Fi device is the
// default interface; a scan asks NetworkManager to rescan and reads its access points. Every
// D-Bus call of one scan shares a budget of a few seconds, so a stuck service fails the scan
// instead of hanging it. Reports each change of availability once in the log.
class NetworkManagerWifi : public WifiClient
{
public:
    NetworkManagerWifi();
    ~NetworkManagerWifi() override;

    WifiScanResult scan() override;

    // The time all D-Bus calls of one scan may take together.
    static constexpr int kScanBudgetMs = 4000;
    // At most this many access points are read per scan; the rest are left out.
    static constexpr int kMaxAccessPoints = 512;

private:
    enum class Availability { Unknown, Scanning, NoBus, NoService, NoDevice, ScanFailed };
    void report(Availability now, const QString &detail);

    const QString m_connectionName;
    std::mutex m_connectMutex;
    std::atomic<Availability> m_availability{Availability::Unknown};
};

} // namespace vesk::halvane
