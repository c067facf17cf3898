/*
 * Shared steps for the system bus back ends: unwrapping property values, numbering private
 * connection names, and opening a named connection that is released again on failure.
 */
#include "sensors/DBusHelpers.h"

#include <QDBusError>
#include <QDBusVariant>
#include <QMetaType>

#include <atomic>

namespace vesk::halvane::dbus {

namespace {
// Atomic so that back ends created on different threads still get distinct suffixes.
std::atomic<int> g_connectionSerial{0};
} // namespace

QVariant unwrap(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

QString privateConnectionName(const QString &prefix)
{
    return QStringLiteral("%1-%2").arg(prefix).arg(g_connectionSerial.fetch_add(1));
}

QDBusConnection connectToSystemBus(const QString &name, QString *why)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    if (!bus.isConnected()) {
        if (why)
            *why = bus.lastError().message();
        // Qt hands back an existing connection by name, so releasing the failed one lets a later
        // call try afresh.
        QDBusConnection::disconnectFromBus(name);
    }
    return bus;
}

} // namespace vesk::halvane::dbus
