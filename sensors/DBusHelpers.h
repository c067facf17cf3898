#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

// What every back end on the system bus (NetworkManager, BlueZ, iio-sensor-proxy) needs alike.
namespace vesk::halvane::dbus {

// Interfaces every service on the bus implements.
inline const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kObjectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");

// A property value as a reply carries it: a "v" arrives wrapped in QDBusVariant, a value Qt
// already unpacked (inside an a{sv}) arrives as it is.
QVariant unwrap(const QVariant &value);

// A connection name of its own for each back end object ("vesk-wifi-0", "vesk-ble-1" ...):
// each opens and closes its private connection to the system bus without touching another's.
QString privateConnectionName(const QString &prefix);

// Opens the private connection `name` to the system bus. Without a bus the name is released at
// once and the connection returned is not connected; `why` then holds the bus's reason.
QDBusConnection connectToSystemBus(const QString &name, QString *why);

} // namespace vesk::halvane::dbus
