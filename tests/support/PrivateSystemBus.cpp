/*
 * Runs a throwaway D-Bus system bus with dbusmock services on it for tests. start() writes a bus
 * configuration that lets any user own and message any name into a temporary folder. It then
 * starts dbus-daemon on that configuration, reads the printed address, points
 * DBUS_SYSTEM_BUS_ADDRESS at it and opens a named connection, which waitForService() and call()
 * share. startTemplate() launches one dbusmock child per template name and waits for its service
 * name to appear. stop() ends the children, then the daemon, restores the variable and removes the
 * folder.
 */
#include "tests/support/PrivateSystemBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace vesk::halvane::test {

namespace {

// Every helper reaches the private bus through this connection name rather than through the
// default system connection.
const QString kConnectionName = QStringLiteral("vesk-test-private-system-bus");

// Maps a template to the service name it claims, so its arrival and departure can be watched.
QString serviceOf(const QString &templateName)
{
    if (templateName == QLatin1String("networkmanager"))
        return QStringLiteral("org.freedesktop.NetworkManager");
    if (templateName == QLatin1String("bluez5"))
        return QStringLiteral("org.bluez");
    if (templateName == QLatin1String("iio-sensors-proxy"))
        return QStringLiteral("net.hadess.SensorProxy");
    return QString();
}

// The child ends with the test process, however that ends.
void endWithParent(QProcess &process)
{
    // Runs in the child before exec; Linux then sends SIGTERM to the child when its parent dies.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// Asks with SIGTERM first and kills the process if it is still running after 3 s, so this takes at
// most about 6 s.
void end(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

PrivateSystemBus::~PrivateSystemBus()
{
    stop();
}

QString PrivateSystemBus::directory() const
{
    return m_dir ? m_dir->path() : QString();
}

bool PrivateSystemBus::start()
{
    // Each start gets a new folder, so the socket path never collides with another instance's.
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString socket = m_dir->filePath(QStringLiteral("system_bus_socket"));
    const QString config = m_dir->filePath(QStringLiteral("system.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)")
                   .arg(socket)
                   .toUtf8());
    file.close();

    m_daemon = std::make_unique<QProcess>();
    endWithParent(*m_daemon);
    // --nofork keeps the daemon as this QProcess's child, and --print-address=1 writes the address
    // to standard output, which is read below.
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
    // The address is printed once the bus listens.
    if (!m_daemon->waitForStarted(5000) || !m_daemon->waitForReadyRead(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon->errorString() +
                  QString::fromLocal8Bit(m_daemon->readAllStandardError());
        return false;
    }
    // Only the first line holds the address. The variable's previous value is saved before it is
    // overwritten, so stop() can restore it.
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
    m_hadPreviousAddress = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    // If this fails the variable is already set, but m_daemon exists, so stop() still ends the
    // daemon and restores the variable.
    if (!QDBusConnection::connectToBus(m_address, kConnectionName).isConnected()) {
        m_error = QStringLiteral("cannot connect to the private bus at ") + m_address;
        return false;
    }
    return true;
}

void PrivateSystemBus::stop()
{
    // Services are ended before the daemon, and the folder goes last, after the daemon that used
    // its socket is gone.
    for (auto &[name, process] : m_templates)
        end(*process);
    m_templates.clear();
    // A second stop() finds no daemon and leaves the variable alone.
    if (m_daemon) {
        QDBusConnection::disconnectFromBus(kConnectionName);
        end(*m_daemon);
        m_daemon.reset();
        if (m_hadPreviousAddress)
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previousAddress);
        else
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    m_dir.reset();
}

bool PrivateSystemBus::startTemplate(const QString &name, const QString &parameters)
{
    // A running instance of the same template is replaced.
    stopTemplate(name);
    auto process = std::make_unique<QProcess>();
    endWithParent(*process);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The mock logs every call it answers on its standard output: nobody reads it, and kept
    // it would grow this process by every call of a long run.
    process->setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child is pointed at the private bus explicitly.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    process->setProcessEnvironment(env);
    // Debian's interpreter, which has the dbusmock module, whatever python3 is first on PATH.
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                          QStringLiteral("--template"), name};
    if (!parameters.isEmpty())
        arguments << QStringLiteral("--parameters") << parameters;
    process->start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process->waitForStarted(5000)) {
        m_error = QStringLiteral("python3 -m dbusmock did not start: ") + process->errorString();
        return false;
    }
    // Stored before the wait, so stop() ends the child even if its service never appears.
    m_templates[name] = std::move(process);
    if (!waitForService(serviceOf(name), true, 15000)) {
        m_error = QStringLiteral("the %1 template did not appear on the bus").arg(name);
        return false;
    }
    return true;
}

void PrivateSystemBus::stopTemplate(const QString &name)
{
    const auto it = m_templates.find(name);
    if (it == m_templates.end())
        return;
    end(*it->second);
    m_templates.erase(it);
    // Gone from the bus before anyone looks again.
    waitForService(serviceOf(name), false, 5000);
}

// Returns at once when the service is already in the wanted state. Otherwise it runs an event loop
// until the first owner change of that name or the timeout, then checks again. Example: with
// registered true and 15000 ms, a service that appears after 2 s quits the loop at 2 s and true is
// returned.
bool PrivateSystemBus::waitForService(const QString &service, bool registered, int msecs)
{
    QDBusConnection bus(kConnectionName);
    QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &loop, &QEventLoop::quit);
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    if (bus.interface()->isServiceRegistered(service) != registered)
        loop.exec();
    return bus.interface()->isServiceRegistered(service) == registered;
}

QDBusMessage PrivateSystemBus::call(const QString &service, const QString &path, const QString &interface,
                                    const QString &method, const QVariantList &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, interface, method);
    msg.setArguments(args);
    // Blocks without running an event loop; on a timeout or failure the returned message is an
    // error reply.
    return QDBusConnection(kConnectionName).call(msg, QDBus::Block, 5000);
}

QDBusMessage PrivateSystemBus::mockCall(const QString &service, const QString &path, const QString &method,
                                        const QVariantList &args)
{
    return call(service, path, QStringLiteral("org.freedesktop.DBus.Mock"), method, args);
}

} // namespace vesk::halvane::test
