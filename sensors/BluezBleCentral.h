#pragma once

#include "sensors/BleCentral.h"
#include "sensors/BleSeenSet.h"

#include <QThread>

#include <atomic>

namespace vesk::halvane {

class BluezBleListener;

// Bluetooth LE through BlueZ's D-Bus API, listened to on a thread of its own. Made at once
// (the thread connects to the bus in the background); destroying it stops discovery and may
// wait for BlueZ for a few seconds, so it is destroyed off the GUI thread.
class BluezBleCentral : public BleCentral
{
public:
    BluezBleCentral();
    ~BluezBleCentral() override;

    bool isPoweredOn() const override;
    void drainInto(QHash<QString, int> &target) override;

private:
    BleSeenSet m_seen;
    std::atomic<bool> m_poweredOn{false};
    QThread m_thread;
    BluezBleListener *m_listener = nullptr;
};

} // namespace vesk::halvane
