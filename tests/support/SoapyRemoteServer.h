#pragma once

// SoapySDR's network server (SoapySDRServer) serving the simulated receiver on loopback, with
// what it needs to stay up: a private system bus and an avahi-daemon on it.
//
//   SoapyRemoteServer server;                    // a member of the test class
//   if (const QString why = SoapyRemoteServer::unavailableReason(); !why.isEmpty())
//       QSKIP(qPrintable(why));
//   QVERIFY2(server.start(), qPrintable(server.errorString()));  // in initTestCase
//   server.killServer();  server.startServer();  // the server dies and comes back
//
// The test must run under tests/support/private-network.sh (a network namespace of its own with
// only loopback, and a private /run/avahi-daemon): the server announces itself by multicast on
// every interface it sees, and nothing of a test may leave the machine. The client module comes
// from the folder in VESK_SOAPY_REMOTE_MODULE_DIR (unpacked by scripts/setup, never installed).

#include "tests/support/PrivateSystemBus.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace vesk::halvane::test {

class SoapyRemoteServer
{
public:
    static constexpr quint16 kPort = 55132;

    SoapyRemoteServer() = default;
    ~SoapyRemoteServer();
    SoapyRemoteServer(const SoapyRemoteServer &) = delete;
    SoapyRemoteServer &operator=(const SoapyRemoteServer &) = delete;

    // Why this machine cannot run the server here, in a sentence; empty when it can.
    static QString unavailableReason();
    // SOAPY_SDR_PLUGIN_PATH for a client that reaches the server: the network module and the
    // simulated receiver's module.
    static QString clientModulePath();

    // The bus, avahi-daemon, then the server; waits until the server accepts connections.
    bool start();
    bool startServer();
    // SIGKILL, as a crash or a pulled plug would end it.
    void killServer();
    void stop();
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(kPort); }
    QString errorString() const { return m_error; }
    QString serverLog() const;

private:
    bool waitUntilListening(int msecs);

    PrivateSystemBus m_bus;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_avahi;
    std::unique_ptr<QProcess> m_server;
    QString m_error;
};

} // namespace vesk::halvane::test
