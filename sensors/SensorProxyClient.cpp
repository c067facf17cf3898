/*
 * Follows one iio-sensor-proxy channel on a private system-bus connection. start opens the bus,
 * watches the service's owner and its PropertiesChanged signal, and fetches all properties; apply
 * turns each answer into presence, a claim when one is wanted, and values. A claim is asked for
 * only while the sensor is present, and held until release, a refusal or the service's loss. Each
 * start, stop and owner change bumps m_generation, and replies tagged with an older generation are
 * ignored, so answers from a previous run or service instance change nothing.
 */
#include "sensors/SensorProxyClient.h"

#include "sensors/DBusHelpers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QtDebug>

namespace vesk::halvane {

namespace {

bool serviceIsMissing(const QDBusError &error)
{
    // These errors mean no service answered at all; any other error came from a running service
    // and is read as the sensor not being offered.
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::NoReply
           || error.type() == QDBusError::Timeout || error.type() == QDBusError::TimedOut
           || error.type() == QDBusError::Disconnected
           || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

const QString SensorProxyClient::kService = QStringLiteral("net.hadess.SensorProxy");

SensorProxyClient::SensorProxyClient(SensorProxyChannel channel, QObject *parent)
    : QObject(parent)
    , m_channel(std::move(channel))
    , m_connectionName(dbus::privateConnectionName(QStringLiteral("vesk-sensorproxy")))
{
}

SensorProxyClient::~SensorProxyClient()
{
    stop();
}

QDBusConnection SensorProxyClient::bus() const
{
    // Looks the named connection up on each use; after stop has disconnected it, the handle is no
    // longer connected.
    return QDBusConnection(m_connectionName);
}

void SensorProxyClient::start()
{
    // A failed start leaves m_running false, so calling start again retries the bus.
    if (m_running)
        return;
    ++m_generation;
    QString why;
    const QDBusConnection connection = dbus::connectToSystemBus(m_connectionName, &why);
    if (!connection.isConnected()) {
        report(Availability::NoBus, QStringLiteral("no system bus (%1)").arg(why));
        return;
    }
    m_running = true;
    // The watcher and the signal hookup come before GetAll, so a service that leaves or restarts
    // while the first fetch is in flight is still noticed.
    m_watcher = new QDBusServiceWatcher(kService, connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { onOwnerChanged(newOwner); });
    QDBusConnection(connection).connect(kService, m_channel.objectPath, dbus::kPropertiesInterface,
                                        QStringLiteral("PropertiesChanged"), this,
                                        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    fetchProperties();
}

void SensorProxyClient::stop()
{
    if (!m_running)
        return;
    // The claim is released while the connection still exists; it is closed only below.
    if (m_claimed)
        release();
    m_running = false;
    m_wantClaim = false;
    ++m_generation;
    delete m_watcher;
    m_watcher = nullptr;
    bus().disconnect(kService, m_channel.objectPath, dbus::kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                     SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    QDBusConnection::disconnectFromBus(m_connectionName);
    // A later start says again what it finds.
    m_reported = Availability::Unknown;
    if (m_present) {
        m_present = false;
        emit presenceChanged(false);
    }
}

void SensorProxyClient::setClaimed(bool claimed)
{
    // The wish is kept even while the sensor is absent, so becomePresent claims it later.
    m_wantClaim = claimed;
    if (claimed && m_present && !m_claimed)
        claim();
    else if (!claimed && m_claimed)
        release();
}

void SensorProxyClient::onOwnerChanged(const QString &newOwner)
{
    if (!m_running)
        return;
    // Claims belong to the instance that took them; a new instance knows none of ours.
    ++m_generation;
    // m_claimed is cleared without a release call and m_wantClaim is kept: the fetch for a new
    // owner leads to becomePresent, which claims again.
    m_claimed = false;
    if (newOwner.isEmpty())
        becomeAbsent(Availability::NoService, QStringLiteral("iio-sensor-proxy left the system bus"));
    else
        fetchProperties();
}

void SensorProxyClient::fetchProperties()
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, m_channel.objectPath, dbus::kPropertiesInterface,
                                                          QStringLiteral("GetAll"));
    message << m_channel.interface;
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(message, kCallTimeoutMs), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (!m_running || generation != m_generation)
            return;
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            const QDBusError error(reply);
            if (serviceIsMissing(error))
                becomeAbsent(Availability::NoService,
                             QStringLiteral("iio-sensor-proxy is not on the system bus (%1)").arg(error.name()));
            else
                becomeAbsent(Availability::NoSensor,
                             QStringLiteral("iio-sensor-proxy does not offer it (%1)").arg(error.name()));
            return;
        }
        // Anything but an a{sv} argument leaves the map empty; read as a complete answer, that
        // makes the sensor absent.
        const QVariant first = reply.arguments().value(0);
        QVariantMap properties;
        if (first.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const QDBusArgument argument = first.value<QDBusArgument>();
            if (argument.currentSignature() == QLatin1String("a{sv}"))
                argument >> properties;
        }
        apply(readSensorProxyProperties(m_channel, properties), true);
    });
}

void SensorProxyClient::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                            const QStringList &invalidated)
{
    if (!m_running || interface != m_channel.interface)
        return;
    apply(readSensorProxyProperties(m_channel, changed), false);
    // Invalidated properties arrive without values, so everything is fetched again.
    if (invalidated.contains(m_channel.presenceProperty) || invalidated.contains(m_channel.valueProperty))
        fetchProperties();
}

void SensorProxyClient::apply(const SensorProxyProperties &properties, bool complete)
{
    // The last valid unit stays in m_unit and goes out with every later value.
    if (properties.unit)
        m_unit = *properties.unit;
    // A value read before our claim was in place is stale (an unclaimed sensor is not read);
    // a claim made just now reads the value again once it is granted.
    const bool claimedBefore = m_claimed;
    // All properties at once say what the service has; a change may say nothing about it.
    if (properties.present.value_or(false))
        becomePresent();
    else if (properties.present || complete)
        becomeAbsent(Availability::NoSensor, QStringLiteral("iio-sensor-proxy reports none"));
    // Example, setClaimed(true) before the sensor shows up: the first GetAll finds it present,
    // becomePresent claims, and claimedBefore is false, so that value is not sent; once the claim
    // is granted, the second GetAll runs with claimedBefore true and its value goes out.
    if (properties.value && claimedBefore && m_present && m_claimed)
        emit valueChanged(*properties.value, m_unit);
}

void SensorProxyClient::becomePresent()
{
    report(Availability::Present, QString());
    if (!m_present) {
        m_present = true;
        emit presenceChanged(true);
    }
    if (m_present && m_wantClaim && !m_claimed)
        claim();
}

void SensorProxyClient::becomeAbsent(Availability why, const QString &detail)
{
    report(why, detail);
    // No release is sent, since the service is gone or lacks the sensor; m_wantClaim stays, so the
    // sensor is claimed again when it returns.
    m_claimed = false;
    if (m_present) {
        m_present = false;
        emit presenceChanged(false);
    }
}

void SensorProxyClient::claim()
{
    // Set before the reply so repeated updates do not claim twice; if release, becomeAbsent or an
    // owner change clears it first, the reply below is ignored.
    m_claimed = true;
    const QDBusMessage message =
        QDBusMessage::createMethodCall(kService, m_channel.objectPath, m_channel.interface, m_channel.claimMethod);
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(message, kCallTimeoutMs), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (!m_running || generation != m_generation || !m_claimed)
            return;
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            m_claimed = false;
            // Dropping the wish stops a refused claim from being asked again on every presence
            // update; only a new setClaimed(true) tries again.
            m_wantClaim = false;
            const QString reason = QDBusError(reply).name() + QLatin1Char(' ') + reply.errorMessage();
            report(Availability::ClaimRefused, reason);
            emit claimRefused(reason);
            return;
        }
        // The service keeps a sensor's values only while someone claims it: read them now.
        fetchProperties();
    });
}

void SensorProxyClient::release()
{
    m_claimed = false;
    // Nothing waits for the answer: a service that is gone has released us already.
    const QDBusMessage message =
        QDBusMessage::createMethodCall(kService, m_channel.objectPath, m_channel.interface, m_channel.releaseMethod);
    bus().asyncCall(message, kCallTimeoutMs);
}

void SensorProxyClient::report(Availability now, const QString &detail)
{
    // Each availability is logged once until it changes; Unknown, set by stop, logs nothing, and
    // NoBus, NoService and NoSensor share the last line.
    if (now == m_reported)
        return;
    m_reported = now;
    const QString who = m_channel.logName + QLatin1Char(':');
    switch (now) {
    case Availability::Present:
        qInfo().noquote() << who << "We found the" << m_channel.description << "on iio-sensor-proxy";
        break;
    case Availability::ClaimRefused:
        qInfo().noquote() << who << "We could not claim the" << m_channel.description + QLatin1Char(':') << detail;
        break;
    case Availability::Unknown:
        break;
    default:
        qInfo().noquote() << who << "We have no" << m_channel.description + QLatin1Char(':') << detail;
        break;
    }
}

} // namespace vesk::halvane
