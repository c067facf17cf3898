#pragma once

#include "sensors/WirelessSnapshot.h"

#include <QObject>

#include <memory>

namespace vesk::halvane {

// Samples the radio environment at a fixed interval: the Wi-Fi networks visible and the
// Bluetooth LE devices heard since the previous sample. Each timer tick yields exactly one
// snapshot, one interval after start at the earliest. The blocking Wi-Fi scan runs on a worker
// thread; at most two scans are in flight, and a tick that finds both still busy reports
// Wi-Fi as not scanned instead of queueing a third. A job still running when the scanner stops
// or is destroyed delivers nothing and touches nothing of it.
class WirelessScanner : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxScansInFlight = 2;

    explicit WirelessScanner(QObject *parent = nullptr);
    ~WirelessScanner() override;

    void start(int intervalMs);
    void stop();
    bool isRunning() const;

signals:
    void snapshot(const vesk::halvane::WirelessSnapshot &snap);

private:
    struct Private;
    struct Session;
    void sample();
    void deliver(quint64 generation, const WirelessSnapshot &snap);

    std::unique_ptr<Private> d;
};

} // namespace vesk::halvane
