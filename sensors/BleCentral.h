#pragma once

#include <QHash>
#include <QString>

namespace vesk::halvane {

// The Bluetooth LE side of the platform layer under the wireless scanner: it listens to every
// advertisement (repeats included) from the moment it is made and remembers, per peripheral,
// the strongest RSSI heard since the last drain. Both calls are safe from any thread.
class BleCentral
{
public:
    virtual ~BleCentral() = default;
    virtual bool isPoweredOn() const = 0;
    // Replaces `target` with the peripherals heard since the last drain and forgets them.
    virtual void drainInto(QHash<QString, int> &target) = 0;
};

} // namespace vesk::halvane
