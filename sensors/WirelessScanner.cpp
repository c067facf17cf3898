#include "sensors/WirelessScanner.h"

#include "sensors/BluezBleCentral.h"
#include "sensors/NetworkManagerWifi.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vesk::halvane {

namespace {

// The scanner's own workers, so a slow Wi-Fi scan never holds up a transcription on the
// global pool. The application object owns it and waits for its jobs when it ends.
QThreadPool *wirelessPool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("WirelessScannerPool"));
        pool->setMaxThreadCount(2 * WirelessScanner::kMaxScansInFlight);
    }
    return pool;
}

std::atomic<quint64> g_generation{0};

} // namespace

// Everything a sampling job may use: kept alive by the jobs that hold it, cut off from the
// scanner by stop().
struct WirelessScanner::Session
{
    const quint64 generation = ++g_generation;
    std::unique_ptr<WifiClient> wifi = std::make_unique<NetworkManagerWifi>();
    std::unique_ptr<BleCentral> ble = std::make_unique<BluezBleCentral>();
    std::atomic<int> scansInFlight{0};
    std::mutex ownerMutex;
    WirelessScanner *owner = nullptr; // null once the scanner stopped

    void addBluetooth(WirelessSnapshot &snap)
    {
        // While Bluetooth is off the set is left alone: what was heard just before counts in
        // the first sample after it is back on.
        if (!ble->isPoweredOn())
            return;
        QHash<QString, int> seen;
        ble->drainInto(seen);
        snap.blePoweredOn = true;
        snap.bleDeviceCount = int(seen.size());
        int strongest = -200;
        for (const int rssi : std::as_const(seen))
            strongest = std::max(strongest, rssi);
        snap.bleStrongestRssi = seen.isEmpty() ? 0 : strongest;
    }

    void handBack(const WirelessSnapshot &snap)
    {
        const std::lock_guard<std::mutex> lock(ownerMutex);
        if (!owner)
            return;
        WirelessScanner *scanner = owner;
        const quint64 gen = generation;
        // Posted while the owner is known to live; Qt drops the call if it dies before.
        QMetaObject::invokeMethod(
            scanner, [scanner, gen, snap] { scanner->deliver(gen, snap); }, Qt::QueuedConnection);
    }
};

struct WirelessScanner::Private
{
    QTimer timer;
    std::shared_ptr<Session> session;
};

WirelessScanner::WirelessScanner(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    qRegisterMetaType<WirelessSnapshot>();
    connect(&d->timer, &QTimer::timeout, this, &WirelessScanner::sample);
}

WirelessScanner::~WirelessScanner()
{
    stop();
}

void WirelessScanner::start(int intervalMs)
{
    if (d->session)
        return;
    d->session = std::make_shared<Session>();
    d->session->owner = this;
    d->timer.start(intervalMs);
    qInfo().noquote() << "WirelessScanner: started (Wi-Fi + BLE) at" << intervalMs << "ms";
}

void WirelessScanner::stop()
{
    if (!d->session)
        return;
    d->timer.stop();
    {
        const std::lock_guard<std::mutex> lock(d->session->ownerMutex);
        d->session->owner = nullptr;
    }
    // Ending the Bluetooth listener waits for BlueZ: let a worker drop our share of it.
    wirelessPool()->start([session = std::move(d->session)]() mutable { session.reset(); });
    d->session.reset();
    qInfo().noquote() << "WirelessScanner: stopped";
}

bool WirelessScanner::isRunning() const
{
    return d->session != nullptr;
}

void WirelessScanner::sample()
{
    const std::shared_ptr<Session> session = d->session;
    if (session->scansInFlight.load() >= kMaxScansInFlight) {
        WirelessSnapshot snap;
        session->addBluetooth(snap);
        emit snapshot(snap);
        return;
    }
    ++session->scansInFlight;
    wirelessPool()->start([session] {
        WirelessSnapshot snap;
        const WifiScanResult wifi = session->wifi->scan();
        --session->scansInFlight;
        if (wifi.ok) {
            snap.wifiScanOk = true;
            snap.wifiNetworkCount = int(wifi.networkRssi.size());
            if (!wifi.networkRssi.empty())
                snap.wifiStrongestRssi = std::max(-200, *std::max_element(wifi.networkRssi.begin(),
                                                                          wifi.networkRssi.end()));
        }
        session->addBluetooth(snap);
        session->handBack(snap);
    });
}

void WirelessScanner::deliver(quint64 generation, const WirelessSnapshot &snap)
{
    // A job of an earlier run may finish after a stop and a new start.
    if (!d->session || d->session->generation != generation)
        return;
    emit snapshot(snap);
}

} // namespace vesk::halvane
