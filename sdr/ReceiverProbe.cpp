/*
 * For a remote address, probe first opens and drops a plain TCP connection so each connection
 * failure gets its own sentence. It then runs SoapySDR enumeration with a bounded query timeout
 * and turns what it finds into SdrDeviceInfo entries and a summary sentence. start runs probe on a
 * new QThread that deletes itself and shares the Result through a shared pointer. Once that thread
 * ends, finished is emitted on the probe's own thread, and m_running allows one probe at a time.
 */
#include "sdr/ReceiverProbe.h"

#include "sdr/ReceiverAddress.h"

#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QtDebug>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Registry.hpp>

#include <exception>
#include <memory>

namespace vesk::halvane {

namespace {

// The server a remote address names, as host and port ("tcp://[::1]:55132" → "::1", 55132).
bool serverOf(const SdrDeviceInfo::Args &args, QString *host, quint16 *port)
{
    const auto remote = args.find("remote");
    if (remote == args.end())
        return false;
    const QUrl url(QString::fromStdString(remote->second));
    // A URL without a port gets kDefaultPort.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    *host = url.host();
    *port = static_cast<quint16>(url.port(ReceiverAddress::kDefaultPort));
    return true;
}

QString reachFailure(QAbstractSocket::SocketError error, const QString &where)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("%1 refused the connection: no SoapySDR server listens on that port "
                              "(is SoapySDRServer running there, and is the port right?).")
            .arg(where);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("No host of that name is known here (%1): check the spelling, or use its address.")
            .arg(where);
    case QAbstractSocket::NetworkError:
        return QStringLiteral("There is no route to %1: this computer cannot reach that network.").arg(where);
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("%1 did not answer within %2 s: no server there, or a firewall drops the connection.")
            .arg(where)
            .arg(ReceiverProbe::kConnectTimeoutMs / 1000);
    default:
        return QStringLiteral("We could not reach %1.").arg(where);
    }
}

bool hasRemoteModule()
{
    // A find function named "remote" stands for the network module.
    for (const auto &[name, find] : SoapySDR::Registry::listFindFunctions()) {
        (void)find;
        if (name == "remote")
            return true;
    }
    return false;
}

} // namespace

ReceiverProbe::ReceiverProbe(QObject *parent) : QObject(parent)
{
    // The registration lets a Result travel through queued signal connections.
    qRegisterMetaType<Result>("vesk::halvane::ReceiverProbe::Result");
}

ReceiverProbe::~ReceiverProbe() = default;

ReceiverProbe::Result ReceiverProbe::probe(const SdrDeviceInfo::Args &args)
{
    Result result;
    SdrDeviceInfo::Args query = args;
    // Messages name local arguments by their own text and a remote server by host and port.
    QString where = ReceiverAddress::toText(args);
    if (ReceiverAddress::isRemote(args)) {
        QString host;
        quint16 port = 0;
        if (!serverOf(args, &host, &port)) {
            result.message = QStringLiteral("The server address is not usable.");
            return result;
        }
        where = QStringLiteral("%1 port %2").arg(host).arg(port);
        QTcpSocket socket;
        socket.connectToHost(host, port);
        if (!socket.waitForConnected(kConnectTimeoutMs)) {
            // A wait that ran out while still looking up or connecting counts as a timeout rather
            // than the socket's own error.
            const QAbstractSocket::SocketError error =
                socket.state() == QAbstractSocket::ConnectingState || socket.state() == QAbstractSocket::HostLookupState
                    ? QAbstractSocket::SocketTimeoutError
                    : socket.error();
            result.message = reachFailure(error, where);
            qInfo().noquote() << "ReceiverProbe: We could not connect to" << where << ":" << socket.errorString();
            return result;
        }
        // The connection only proves the port listens; abort closes it at once.
        socket.abort();
        // Bounds SoapyRemote's connection and its wait for the server's answer.
        query["remote:timeout"] = std::to_string(kQueryTimeoutUs);
    }
    // For a remote address the TCP connection has already succeeded, so reached is true even if
    // enumeration finds nothing. Local arguments start false.
    result.reached = ReceiverAddress::isRemote(args);

    SoapySDR::KwargsList found;
    try {
        found = SoapySDR::Device::enumerate(query);
    } catch (const std::exception &e) {
        result.message = QStringLiteral("SoapySDR failed while asking %1: %2").arg(where, QString::fromUtf8(e.what()));
        return result;
    }
    for (SoapySDR::Kwargs &device : found) {
        // The timeout belongs to this query alone; erasing it keeps it out of the arguments later
        // used to open the device.
        device.erase("remote:timeout");
        result.found.append(SdrDeviceInfo::fromArgs(device));
    }
    // SoapySDR loads its modules at the first enumeration: only now does the registry tell.
    if (result.found.isEmpty() && ReceiverAddress::isRemote(args) && !hasRemoteModule()) {
        result.message = QStringLiteral("This computer lacks SoapySDR's network module: install the Debian "
                                        "package soapysdr-module-remote.");
        return result;
    }
    if (result.found.isEmpty()) {
        result.message = ReceiverAddress::isRemote(args)
                             ? QStringLiteral("%1 accepts connections but offers no receiver: it is no SoapySDR "
                                              "server, or the server has no receiver plugged in (or lacks its "
                                              "driver module).")
                                   .arg(where)
                             : QStringLiteral("SoapySDR found no receiver with these arguments (is the driver "
                                              "module installed?).");
        return result;
    }
    // Finding a receiver counts as reached for local arguments too.
    result.reached = true;
    QStringList names;
    for (const SdrDeviceInfo &info : std::as_const(result.found))
        names.append(info.name);
    // E.g. two found at a server: "Found 2 receivers at host port 55132: A, B."
    result.message = QStringLiteral("Found %1 at %2: %3.")
                         .arg(result.found.size() == 1 ? QStringLiteral("1 receiver")
                                                       : QStringLiteral("%1 receivers").arg(result.found.size()),
                              where, names.join(QStringLiteral(", ")));
    return result;
}

bool ReceiverProbe::start(const SdrDeviceInfo::Args &args)
{
    if (m_running)
        return false;
    m_running = true;
    auto result = std::make_shared<Result>();
    // The lambda copies args and holds the result by shared pointer, so neither depends on this
    // object outliving the thread.
    QThread *thread = QThread::create([args, result] { *result = probe(args); });
    thread->setObjectName(QStringLiteral("ReceiverProbeThread"));
    // The thread is nobody's child: a probe dropped while it waits on a far host lets the
    // thread finish and delete itself; its answer then reaches no one.
    connect(thread, &QThread::finished, this, [this, result] {
        m_running = false;
        qInfo().noquote() << "ReceiverProbe:" << QStringLiteral("We probed the receiver:") << result->message;
        emit finished(*result);
    });
    // The QThread object is deleted through the event loop of the thread that created it, after
    // finished.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

} // namespace vesk::halvane
