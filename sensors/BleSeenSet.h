#pragma once

#include <QHash>
#include <QString>

#include <mutex>

namespace vesk::halvane {

// The peripherals heard since the last drain, each with its strongest RSSI in dBm. Written by
// the Bluetooth listener's thread, drained by the sampling job's thread.
class BleSeenSet
{
public:
    // More distinct peripherals than this within one interval are not remembered.
    static constexpr int kMaxPeripherals = 4096;

    void record(const QString &peripheral, int rssi);
    void drainInto(QHash<QString, int> &target);
    void clear();

private:
    std::mutex m_mutex;
    QHash<QString, int> m_seen;
};

} // namespace vesk::halvane
