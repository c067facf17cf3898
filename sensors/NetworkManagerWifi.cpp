/*
 * Finds the first Wi-Fi device NetworkManager lists, asks it to rescan, reads each access point's
 * SSID and strength, and hands the samples to accesspoints::networkRssi. Each scan reconnects its
 * private system bus connection under a mutex. One QDeadlineTimer is threaded through every call,
 * so all calls together stay within kScanBudgetMs. Each early return gives an empty result and
 * records why through report, which logs only when the availability changes.
 */
#include "sensors/NetworkManagerWifi.h"

#include "sensors/AccessPointGrouping.h"
#include "sensors/DBusHelpers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QVariantMap>
#include <QtDebug>

namespace vesk::halvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kDeviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessIface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPointIface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
constexpr uint kDeviceTypeWifi = 2;
// Bounds how many devices are asked for their type in one scan.
constexpr int kMaxDevices = 64;

// One D-Bus call within what is left of the scan's budget; an error reply when none is left.
QDBusMessage call(const QDBusConnection &bus, const QDeadlineTimer &budget, const QString &path,
                  const QString &iface, const QString &method, const QVariantList &args = {})
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, path, iface, method);
    msg.setArguments(args);
    // The call's timeout is what remains: with a 4000 ms budget and 3200 ms already spent, the
    // next call gets 800 ms.
    const qint64 left = budget.remainingTime();
    if (left <= 0)
        return msg.createErrorReply(QDBusError::Timeout, QStringLiteral("the scan ran out of time"));
    return bus.call(msg, QDBus::Block, int(left));
}

QList<QDBusObjectPath> objectPaths(const QDBusMessage &reply)
{
    // Error replies and empty replies both give an empty list, which the callers treat as no
    // devices or no access points.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst());
}

QString errorText(const QDBusMessage &reply)
{
    return reply.errorName() + QLatin1Char(' ') + reply.errorMessage();
}

} // namespace

NetworkManagerWifi::NetworkManagerWifi()
    : m_connectionName(dbus::privateConnectionName(QStringLiteral("vesk-wifi")))
{
}

NetworkManagerWifi::~NetworkManagerWifi()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void NetworkManagerWifi::report(Availability now, const QString &detail)
{
    // exchange stores the new state and returns the old one in one step, so a repeated state logs
    // nothing.
    if (m_availability.exchange(now) == now)
        return;
    if (now == Availability::Scanning)
        qInfo().noquote() << "NetworkManagerWifi: We scan for Wi-Fi networks on" << detail;
    else
        qInfo().noquote() << "NetworkManagerWifi: We cannot scan for Wi-Fi networks:" << detail;
}

WifiScanResult NetworkManagerWifi::scan()
{
    const QDeadlineTimer budget(kScanBudgetMs);
    QDBusConnection bus(m_connectionName);
    {
        // A bus that was not there may come later: each scan tries again.
        const std::lock_guard<std::mutex> lock(m_connectMutex);
        QString why;
        // The lock serialises the connect-or-release step on the shared name, so two scans never
        // open and release it at the same time.
        bus = dbus::connectToSystemBus(m_connectionName, &why);
        if (!bus.isConnected()) {
            report(Availability::NoBus, QStringLiteral("no system bus (%1)").arg(why));
            return {};
        }
    }

    // GetDevices is on the manager object's own interface, which shares the service's name.
    const QDBusMessage devices = call(bus, budget, kManagerPath, kService, QStringLiteral("GetDevices"));
    if (devices.type() != QDBusMessage::ReplyMessage) {
        report(Availability::NoService, QStringLiteral("no NetworkManager (%1)").arg(errorText(devices)));
        return {};
    }
    QString wifiDevice;
    QString wifiName;
    const QList<QDBusObjectPath> paths = objectPaths(devices);
    // The loop ends at the first device whose type is Wi-Fi, at the end of the list, or after
    // kMaxDevices paths.
    for (int i = 0; i < paths.size() && i < kMaxDevices && wifiDevice.isEmpty(); ++i) {
        const QString path = paths.at(i).path();
        const QDBusMessage type = call(bus, budget, path, dbus::kPropertiesInterface, QStringLiteral("Get"),
                                       {kDeviceIface, QStringLiteral("DeviceType")});
        // A device whose type query fails is skipped, not treated as an error.
        if (type.type() == QDBusMessage::ReplyMessage && !type.arguments().isEmpty() &&
            dbus::unwrap(type.arguments().constFirst()).toUInt() == kDeviceTypeWifi) {
            wifiDevice = path;
            const QDBusMessage name = call(bus, budget, path, dbus::kPropertiesInterface, QStringLiteral("Get"),
                                           {kDeviceIface, QStringLiteral("Interface")});
            // The name appears in log lines; the object path stands in when the reply has no
            // arguments.
            wifiName = name.arguments().isEmpty() ? path : dbus::unwrap(name.arguments().constFirst()).toString();
        }
    }
    if (wifiDevice.isEmpty()) {
        report(Availability::NoDevice, QStringLiteral("NetworkManager has no Wi-Fi device"));
        return {};
    }

    // NetworkManager refuses a rescan shortly after the previous one; its list of access
    // points is then still the latest scan's, so a refusal is not a failed scan.
    call(bus, budget, wifiDevice, kWirelessIface, QStringLiteral("RequestScan"), {QVariantMap()});
    const QDBusMessage aps = call(bus, budget, wifiDevice, kWirelessIface, QStringLiteral("GetAllAccessPoints"));
    if (aps.type() != QDBusMessage::ReplyMessage) {
        report(Availability::ScanFailed, QStringLiteral("%1 (%2)").arg(wifiName, errorText(aps)));
        return {};
    }

    std::vector<AccessPointSample> samples;
    const QList<QDBusObjectPath> apPaths = objectPaths(aps);
    // Access points beyond kMaxAccessPoints are left out, in the order NetworkManager returned
    // them.
    for (int i = 0; i < apPaths.size() && i < kMaxAccessPoints; ++i) {
        const QDBusMessage props = call(bus, budget, apPaths.at(i).path(), dbus::kPropertiesInterface,
                                        QStringLiteral("GetAll"), {kAccessPointIface});
        // Once the budget is spent the scan returns nothing, not the samples gathered so far.
        if (budget.hasExpired()) {
            report(Availability::ScanFailed, QStringLiteral("%1 (NetworkManager answers too slowly)").arg(wifiName));
            return {};
        }
        // An access point that vanished since the list was read is simply not there.
        if (props.type() != QDBusMessage::ReplyMessage || props.arguments().isEmpty())
            continue;
        const QVariantMap map = qdbus_cast<QVariantMap>(props.arguments().constFirst());
        // The SSID is raw bytes, kept as bytes in a std::string rather than decoded as text.
        const QByteArray ssid = dbus::unwrap(map.value(QStringLiteral("Ssid"))).toByteArray();
        samples.push_back({ssid.toStdString(), dbus::unwrap(map.value(QStringLiteral("Strength"))).toInt()});
    }
    // Scanning is reported only after a complete pass, even when no access points were found.
    report(Availability::Scanning, wifiName);
    return {true, accesspoints::networkRssi(samples)};
}

} // namespace vesk::halvane
