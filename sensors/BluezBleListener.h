#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>

class QDBusMessage;

namespace vesk::halvane {

class BleSeenSet;

// Lives on the Bluetooth thread and follows BlueZ on the system bus: the first adapter's power
// state, LE discovery with duplicate reports (started again whenever the adapter powers on),
// and every advertisement, which BlueZ reports as a new device or as changed RSSI or
// advertising data of a known one. Each one heard goes into the seen set.
class BluezBleListener : public QObject
{
    Q_OBJECT

public:
    BluezBleListener(BleSeenSet &seen, std::atomic<bool> &poweredOn);

    // The last RSSI of this many devices is kept, for advertisements that repeat it.
    static constexpr int kMaxKnownDevices = 4096;
    // Each D-Bus call to BlueZ gives up after this long.
    static constexpr int kCallTimeoutMs = 3000;

public slots:
    void start();
    void shutdown();

private slots:
    void onInterfacesAdded(const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);
    void onPropertiesChanged(const QDBusMessage &message);

private:
    void adoptAdapter(const QString &path, bool powered);
    void setPowered(bool powered);
    void startDiscovery();
    void heard(const QString &device, int rssi);
    QDBusMessage callAdapter(const QString &method, const QVariantList &args = {});
    void report(const QString &state);

    BleSeenSet &m_seen;
    std::atomic<bool> &m_poweredOn;
    const QString m_connectionName;
    QDBusConnection m_bus;
    QString m_adapter;
    QHash<QString, int> m_lastRssi;
    QString m_lastReport;
};

} // namespace vesk::halvane
