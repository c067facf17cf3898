/*
 * Runs a loopback SoapySDRServer for tests, together with a private system bus and an avahi-daemon
 * confined to loopback. start() creates a temporary folder, starts the bus, writes the avahi
 * configuration into the folder and launches avahi. It then calls startServer(), which launches
 * the server with its own plugin environment and probes its port until a TCP connect succeeds.
 * Each child gets a parent-death SIGKILL, so it cannot outlive the test process. stop(), which the
 * destructor also runs, ends the server, then avahi, then the bus; the logs stay in the folder for
 * serverLog().
 */
#include "tests/support/SoapyRemoteServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace vesk::halvane::test {

namespace {

// The modifier runs in the child between fork and exec, so if the test process dies without
// reaching stop(), the kernel kills the child too.
void endWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Sends SIGTERM first and waits up to 3 s, then SIGKILL with another 3 s; a null or never-started
// process is a no-op, so stop() may run before start() or twice.
void end(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

// Publishing stays on loopback; nothing is announced as this host.
const char *const kAvahiConfig = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";

} // namespace

SoapyRemoteServer::~SoapyRemoteServer()
{
    stop();
}

QString SoapyRemoteServer::unavailableReason()
{
    // The checks run in order and the first failure names the reason: the wrapper's flag, each of
    // the three programs (on PATH or in /usr/sbin), then the client module file.
    if (qEnvironmentVariable("VESK_PRIVATE_NETWORK") != QLatin1String("1"))
        return QStringLiteral("No private network namespace (tests/support/private-network.sh could not unshare "
                              "one: %1); SoapySDRServer would announce itself by multicast off this machine, "
                              "so we do not start it")
            .arg(qEnvironmentVariable("VESK_PRIVATE_NETWORK_PROBLEM", QStringLiteral("not run under it")));
    for (const char *program : {"SoapySDRServer", "avahi-daemon", "dbus-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()
            && !QFile::exists(QStringLiteral("/usr/sbin/") + QLatin1String(program)))
            return QStringLiteral("%1 is not installed (scripts/setup installs soapyremote-server, avahi-daemon "
                                  "and dbus)")
                .arg(QLatin1String(program));
    }
    const QString modules = qEnvironmentVariable("VESK_SOAPY_REMOTE_MODULE_DIR");
    if (modules.isEmpty() || !QFile::exists(modules + QStringLiteral("/libremoteSupport.so")))
        return QStringLiteral("SoapySDR's network client module was not unpacked (scripts/setup puts it under "
                              "third_party/soapysdr-module-remote)");
    return QString();
}

QString SoapyRemoteServer::clientModulePath()
{
    // Two folders joined as a ':' path list; an unset variable leaves its side empty.
    return qEnvironmentVariable("VESK_SOAPY_REMOTE_MODULE_DIR") + QLatin1Char(':')
           + qEnvironmentVariable("VESK_SOAPY_SIM_MODULE_DIR");
}

bool SoapyRemoteServer::start()
{
    // Each start replaces the folder, so an earlier run's config and logs go with the old
    // QTemporaryDir.
    m_dir = std::make_unique<QTemporaryDir>();
    // The bus comes first because the avahi configuration enables D-Bus.
    if (!m_bus.start()) {
        m_error = m_bus.errorString();
        return false;
    }
    const QString config = m_dir->filePath(QStringLiteral("avahi-daemon.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(kAvahiConfig) < 0) {
        m_error = QStringLiteral("cannot write ") + config;
        return false;
    }
    file.close();
    // mkpath also succeeds when the folder already exists.
    QDir().mkpath(QStringLiteral("/run/avahi-daemon")); // a private tmpfs under private-network.sh
    m_avahi = std::make_unique<QProcess>();
    endWithParent(*m_avahi);
    m_avahi->setProcessChannelMode(QProcess::MergedChannels);
    m_avahi->setStandardOutputFile(m_dir->filePath(QStringLiteral("avahi.log")));
    m_avahi->start(QStringLiteral("avahi-daemon"), {QStringLiteral("-f"), config, QStringLiteral("--no-drop-root"),
                                                    QStringLiteral("--no-chroot"), QStringLiteral("--no-rlimits")});
    // Only the launch is checked; avahi failing later shows up in avahi.log, not here.
    if (!m_avahi->waitForStarted(5000)) {
        m_error = QStringLiteral("avahi-daemon did not start: ") + m_avahi->errorString();
        return false;
    }
    return startServer();
}

bool SoapyRemoteServer::startServer()
{
    m_server = std::make_unique<QProcess>();
    endWithParent(*m_server);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The server serves the simulated receiver only.
    environment.insert(QStringLiteral("SOAPY_SDR_PLUGIN_PATH"), qEnvironmentVariable("VESK_SOAPY_SIM_MODULE_DIR"));
    environment.insert(QStringLiteral("SOAPY_SDR_ROOT"), QStringLiteral("/nonexistent"));
    m_server->setProcessEnvironment(environment);
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // Append mode, so a restart (the retry below, or startServer after killServer) keeps the
    // output that explains the earlier exit.
    m_server->setStandardOutputFile(m_dir->filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_server->start(QStringLiteral("SoapySDRServer"), {QStringLiteral("--bind=127.0.0.1:%1").arg(kPort)});
    if (!m_server->waitForStarted(5000)) {
        m_error = QStringLiteral("SoapySDRServer did not start: ") + m_server->errorString();
        return false;
    }
    // Avahi needs a moment on its bus before the server's client finds it: retry a few times.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (waitUntilListening(2000))
            return true;
        if (m_server->state() == QProcess::NotRunning) {
            m_server->start(QStringLiteral("SoapySDRServer"), {QStringLiteral("--bind=127.0.0.1:%1").arg(kPort)});
            m_server->waitForStarted(5000);
        }
    }
    // Only the last 800 characters of the log, enough to show why it exited.
    m_error = QStringLiteral("SoapySDRServer does not listen on port %1: %2").arg(kPort).arg(serverLog().right(800));
    return false;
}

// Each round uses a fresh socket, and a completed connect is the only proof that the server
// listens; it returns false at once once the process has stopped, so the caller can restart it.
bool SoapyRemoteServer::waitUntilListening(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    while (!deadline.hasExpired() && m_server->state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), kPort);
        if (probe.waitForConnected(200))
            return true;
        m_server->waitForFinished(50); // returns at once while it runs; paces the retries
    }
    return false;
}

void SoapyRemoteServer::killServer()
{
    if (!m_server || m_server->state() == QProcess::NotRunning)
        return;
    // No SIGTERM first, unlike end(), so the server cannot shut down cleanly; startServer() can
    // then bring it back on the same port and log.
    m_server->kill();
    m_server->waitForFinished(3000);
}

void SoapyRemoteServer::stop()
{
    // The reverse of the start order: server, then avahi, then the bus.
    end(m_server.get());
    end(m_avahi.get());
    m_bus.stop();
}

QString SoapyRemoteServer::serverLog() const
{
    // Empty before the first start(); after stop() the log is still readable until the next
    // start() or destruction.
    if (!m_dir)
        return QString();
    QFile file(m_dir->filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace vesk::halvane::test
