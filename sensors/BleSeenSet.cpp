/*
 * Collects heard peripherals with their strongest RSSI under one mutex, so the listener's writes
 * and the sampler's drain never interleave.
 */
#include "sensors/BleSeenSet.h"

namespace vesk::halvane {

void BleSeenSet::record(const QString &peripheral, int rssi)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_seen.find(peripheral);
    if (it == m_seen.end()) {
        // A peripheral already held still has its RSSI raised when the set is full.
        if (m_seen.size() < kMaxPeripherals)
            m_seen.insert(peripheral, rssi);
    } else if (*it < rssi) {
        *it = rssi;
    }
}

void BleSeenSet::drainInto(QHash<QString, int> &target)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // After the swap the target holds the interval's peripherals; clearing makes sure the set
    // starts the next interval empty.
    target.swap(m_seen);
    m_seen.clear();
}

void BleSeenSet::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.clear();
}

} // namespace vesk::halvane
