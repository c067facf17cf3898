#pragma once

// A private D-Bus system bus with python3-dbusmock services on it, for Qt Test executables.
//
//   PrivateSystemBus bus;                       // a member of the test class
//   QVERIFY2(bus.start(), qPrintable(bus.errorString()));      // in initTestCase
//   QVERIFY2(bus.startTemplate("networkmanager"), ...);       // NetworkManager appears
//   bus.call("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
//            "org.freedesktop.DBus.Mock", "AddWiFiDevice", {...});
//   bus.stopTemplate("networkmanager");        // NetworkManager vanishes
//   bus.startTemplate("iio-sensors-proxy", R"({"has_ambient_light": true})");
//
// start() runs dbus-daemon with a generated system-bus configuration in a temporary folder and
// exports DBUS_SYSTEM_BUS_ADDRESS into this process. The D-Bus library reads that variable once
// per process, so start() must come before the process's first use of the system bus. stop()
// (also run by the destructor) ends the services and the bus and restores the variable; the
// bus and the services also end when the test process dies.

#include <QDBusMessage>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <map>
#include <memory>

namespace vesk::halvane::test {

class PrivateSystemBus
{
public:
    PrivateSystemBus() = default;
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus &) = delete;
    PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;

    bool start();
    void stop();
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }
    QString directory() const;

    // Starts `python3 -m dbusmock --system --template <name>` and waits until its service
    // name is on the bus. Known templates: "networkmanager", "bluez5", "iio-sensors-proxy".
    // `parameters` is the template's JSON parameter object (dbusmock's -p), if any.
    bool startTemplate(const QString &name, const QString &parameters = QString());
    void stopTemplate(const QString &name);

    // A blocking method call on the private bus (5 s timeout).
    QDBusMessage call(const QString &service, const QString &path, const QString &interface,
                      const QString &method, const QVariantList &args = {});
    // The same through the object's dbusmock control interface (org.freedesktop.DBus.Mock).
    QDBusMessage mockCall(const QString &service, const QString &path, const QString &method,
                          const QVariantList &args = {});

private:
    bool waitForService(const QString &service, bool registered, int msecs);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_daemon;
    std::map<QString, std::unique_ptr<QProcess>> m_templates;
    QString m_address;
    QString m_error;
    QByteArray m_previousAddress;
    bool m_hadPreviousAddress = false;
};

} // namespace vesk::halvane::test
