/*
 * Follows BlueZ over a private system-bus connection. start reads the managed objects, adopts the
 * first adapter and records the RSSI of devices already known; three signal handlers then track
 * the adapter's power and removal and turn each device's RSSI report or repeated advertisement
 * into a call to heard. heard keeps the last RSSI per device path in m_lastRssi and passes it on
 * to the shared BleSeenSet only while the power flag is set, the flag BluezBleCentral reads.
 * Everything runs on the listener's thread, and shutdown stops discovery and releases the bus.
 */
#include "sensors/BluezBleListener.h"

#include "sensors/BleSeenSet.h"
#include "sensors/DBusHelpers.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>
#include <QtDebug>

namespace vesk::halvane {

namespace {

const QString kService = QStringLiteral("org.bluez");
const QString kAdapterIface = QStringLiteral("org.bluez.Adapter1");
const QString kDeviceIface = QStringLiteral("org.bluez.Device1");
const QString kRssi = QStringLiteral("RSSI");
const QString kPowered = QStringLiteral("Powered");

using InterfaceMap = QMap<QString, QVariantMap>;

// a{sa{sv}}: interface name to its properties, read from where `arg` stands.
InterfaceMap readInterfaces(const QDBusArgument &arg)
{
    // Reading advances the shared position of `arg`, which lets start call this in the middle of
    // its outer map entry.
    InterfaceMap out;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString name;
        QVariantMap props;
        arg.beginMapEntry();
        arg >> name >> props;
        arg.endMapEntry();
        out.insert(name, props);
    }
    arg.endMap();
    return out;
}

InterfaceMap interfaces(const QVariant &value)
{
    // A value that is not a D-Bus argument yields an empty map, which the callers take as neither
    // adapter nor device.
    if (!value.canConvert<QDBusArgument>())
        return {};
    return readInterfaces(value.value<QDBusArgument>());
}

} // namespace

// The set and the flag are references to members of BluezBleCentral, so they must outlive this
// object.
BluezBleListener::BluezBleListener(BleSeenSet &seen, std::atomic<bool> &poweredOn)
    : m_seen(seen),
      m_poweredOn(poweredOn),
      m_connectionName(dbus::privateConnectionName(QStringLiteral("vesk-ble"))),
      m_bus(m_connectionName)
{
}

void BluezBleListener::report(const QString &state)
{
    // One line per change of state, however often BlueZ repeats itself.
    if (state == m_lastReport)
        return;
    m_lastReport = state;
    qInfo().noquote() << "BluezBleListener:" << state;
}

void BluezBleListener::start()
{
    QString why;
    // Connecting happens here on the listener's thread, started by QThread::started, so
    // BluezBleCentral's constructor never waits for the bus.
    m_bus = dbus::connectToSystemBus(m_connectionName, &why);
    if (!m_bus.isConnected()) {
        report(QStringLiteral("We cannot listen for Bluetooth LE devices: no system bus (%1)").arg(why));
        return;
    }
    // Subscribing before GetManagedObjects lets the handlers see an adapter or device that appears
    // between the two.
    m_bus.connect(kService, QStringLiteral("/"), dbus::kObjectManagerInterface, QStringLiteral("InterfacesAdded"), this,
                  SLOT(onInterfacesAdded(QDBusMessage)));
    m_bus.connect(kService, QStringLiteral("/"), dbus::kObjectManagerInterface, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved(QDBusMessage)));
    // The empty path subscribes to PropertiesChanged from every BlueZ object, adapter and devices
    // alike; onPropertiesChanged filters by path and interface.
    m_bus.connect(kService, QString(), dbus::kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QDBusMessage)));

    const QDBusMessage reply = m_bus.call(
        QDBusMessage::createMethodCall(kService, QStringLiteral("/"), dbus::kObjectManagerInterface,
                                       QStringLiteral("GetManagedObjects")),
        QDBus::Block, kCallTimeoutMs);
    // A failed or empty reply leaves m_adapter empty, so the handlers ignore device signals until
    // InterfacesAdded brings an adapter.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        report(QStringLiteral("We cannot listen for Bluetooth LE devices: no BlueZ (%1 %2)")
                   .arg(reply.errorName(), reply.errorMessage()));
        return;
    }
    // a{oa{sa{sv}}}
    const QDBusArgument arg = reply.arguments().constFirst().value<QDBusArgument>();
    // A QMap keyed by path makes the adapter chosen below the first adapter path in sorted order.
    QMap<QString, InterfaceMap> objects;
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        arg.beginMapEntry();
        arg >> path;
        const InterfaceMap ifaces = readInterfaces(arg);
        arg.endMapEntry();
        objects.insert(path.path(), ifaces);
    }
    arg.endMap();

    // The loop stops at the first adapter; adoptAdapter also starts discovery when that adapter is
    // powered.
    for (auto it = objects.cbegin(); it != objects.cend() && m_adapter.isEmpty(); ++it) {
        if (it->contains(kAdapterIface))
            adoptAdapter(it.key(), dbus::unwrap(it->value(kAdapterIface).value(kPowered)).toBool());
    }
    if (m_adapter.isEmpty()) {
        report(QStringLiteral("We have no Bluetooth adapter"));
        return;
    }
    // Devices BlueZ already knows are not heard yet; their RSSI serves later repeats.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const QVariantMap device = it->value(kDeviceIface);
        // Only devices under the adopted adapter's path count, and the map stays within
        // kMaxKnownDevices.
        if (it.key().startsWith(m_adapter + QLatin1Char('/')) && device.contains(kRssi) &&
            m_lastRssi.size() < kMaxKnownDevices)
            m_lastRssi.insert(it.key(), dbus::unwrap(device.value(kRssi)).toInt());
    }
}

void BluezBleListener::shutdown()
{
    // StopDiscovery is sent only while the adapter is powered, since BlueZ ends discovery itself
    // on power-off.
    if (!m_adapter.isEmpty() && m_poweredOn.load())
        callAdapter(QStringLiteral("StopDiscovery"));
    m_poweredOn.store(false);
    // Replacing m_bus by an unnamed connection drops this object's hold on the named one before
    // disconnectFromBus closes it.
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusMessage BluezBleListener::callAdapter(const QString &method, const QVariantList &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, m_adapter, kAdapterIface, method);
    msg.setArguments(args);
    // Blocks the listener's thread for up to kCallTimeoutMs; the reply, error or not, goes back to
    // the caller, and only startDiscovery looks at it.
    return m_bus.call(msg, QDBus::Block, kCallTimeoutMs);
}

void BluezBleListener::adoptAdapter(const QString &path, bool powered)
{
    // Called from start and from onInterfacesAdded; either way the adapter's power decides at once
    // whether discovery starts.
    m_adapter = path;
    setPowered(powered);
}

void BluezBleListener::setPowered(bool powered)
{
    // The flag changes before the report and the discovery request, so isPoweredOn on other
    // threads follows it at once.
    m_poweredOn.store(powered);
    if (powered) {
        report(QStringLiteral("We listen for Bluetooth LE devices on %1").arg(m_adapter));
        // BlueZ ends every discovery when the adapter powers off: ask again each time it is on.
        startDiscovery();
    } else {
        report(QStringLiteral("We see Bluetooth powered off on %1").arg(m_adapter));
    }
}

void BluezBleListener::startDiscovery()
{
    // LE only, and a report for every advertisement, not only for changed data.
    QVariantMap filter;
    filter.insert(QStringLiteral("Transport"), QStringLiteral("le"));
    filter.insert(QStringLiteral("DuplicateData"), true);
    // The filter's reply is ignored; only a failed StartDiscovery is reported.
    callAdapter(QStringLiteral("SetDiscoveryFilter"), {filter});
    const QDBusMessage reply = callAdapter(QStringLiteral("StartDiscovery"));
    if (reply.type() != QDBusMessage::ReplyMessage)
        report(QStringLiteral("We could not start Bluetooth LE discovery on %1: %2 %3")
                   .arg(m_adapter, reply.errorName(), reply.errorMessage()));
}

void BluezBleListener::heard(const QString &device, int rssi)
{
    // A new device arriving when the map is full empties it, so repeats of the dropped devices
    // count nothing until each reports an RSSI again.
    if (!m_lastRssi.contains(device) && m_lastRssi.size() >= kMaxKnownDevices)
        m_lastRssi.clear(); // a fresh start beats an unbounded map
    m_lastRssi.insert(device, rssi);
    // While powered off the last RSSI is still kept, but nothing reaches the seen set that the
    // wireless scanner drains.
    if (m_poweredOn.load())
        m_seen.record(device, rssi);
}

void BluezBleListener::onInterfacesAdded(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // InterfacesAdded carries the object path and its interfaces; a message with fewer arguments
    // is ignored.
    if (args.size() < 2)
        return;
    const QString path = args.at(0).value<QDBusObjectPath>().path();
    const InterfaceMap ifaces = interfaces(args.at(1));
    // Only the first adapter is taken; one added while another is adopted falls through and,
    // lacking Device1, is ignored.
    if (m_adapter.isEmpty() && ifaces.contains(kAdapterIface)) {
        adoptAdapter(path, dbus::unwrap(ifaces.value(kAdapterIface).value(kPowered)).toBool());
        return;
    }
    const QVariantMap device = ifaces.value(kDeviceIface);
    // A device appearing with an RSSI counts as heard, and that RSSI also serves its later
    // repeats.
    if (!m_adapter.isEmpty() && path.startsWith(m_adapter + QLatin1Char('/')) && device.contains(kRssi))
        heard(path, dbus::unwrap(device.value(kRssi)).toInt());
}

void BluezBleListener::onInterfacesRemoved(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 2)
        return;
    const QString path = args.at(0).value<QDBusObjectPath>().path();
    const QStringList removed = args.at(1).toStringList();
    // Losing the adapter forgets every device's RSSI and lowers the flag; the next adapter added
    // is adopted by onInterfacesAdded.
    if (path == m_adapter && removed.contains(kAdapterIface)) {
        m_adapter.clear();
        m_lastRssi.clear();
        m_poweredOn.store(false);
        report(QStringLiteral("We have no Bluetooth adapter"));
    } else if (removed.contains(kDeviceIface)) {
        // A removed device only loses its last RSSI, so its repeats count nothing until it reports
        // an RSSI again.
        m_lastRssi.remove(path);
    }
}

void BluezBleListener::onPropertiesChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    if (args.size() < 2 || m_adapter.isEmpty())
        return;
    const QString iface = args.at(0).toString();
    const QString path = message.path();
    // qdbus_cast reads the a{sv} whether it arrives as a D-Bus argument or already as a map.
    const QVariantMap changed = qdbus_cast<QVariantMap>(args.at(1));
    if (iface == kAdapterIface && path == m_adapter) {
        if (changed.contains(kPowered)) {
            const bool powered = dbus::unwrap(changed.value(kPowered)).toBool();
            // A Powered value equal to the current flag is ignored, so a repeat does not ask for
            // discovery again.
            if (powered != m_poweredOn.load())
                setPowered(powered);
        }
        return;
    }
    // Other interfaces, and devices that are not under the adopted adapter, are ignored.
    if (iface != kDeviceIface || !path.startsWith(m_adapter + QLatin1Char('/')))
        return;
    if (changed.contains(kRssi)) {
        heard(path, dbus::unwrap(changed.value(kRssi)).toInt());
        return;
    }
    // With duplicate reports on, BlueZ announces each repeated advertisement as changed
    // advertising data, and leaves RSSI out when it has not changed.
    static const QString kAdvertised[] = {QStringLiteral("ManufacturerData"), QStringLiteral("ServiceData"),
                                          QStringLiteral("AdvertisingData"), QStringLiteral("TxPower")};
    for (const QString &key : kAdvertised) {
        if (changed.contains(key)) {
            // A repeat from a device whose RSSI was never kept, or was dropped, counts nothing;
            // one matching key is enough, so each repeat is heard at most once.
            const auto it = m_lastRssi.constFind(path);
            if (it != m_lastRssi.cend())
                heard(path, *it);
            return;
        }
    }
}

} // namespace vesk::halvane
