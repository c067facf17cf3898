#pragma once

#include "sensors/SensorProxyChannel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QDBusConnection;
class QDBusServiceWatcher;

namespace vesk::halvane {

// Speaks to iio-sensor-proxy on the system bus for one of the machine's sensors: finds out
// whether the service and the sensor are there, claims the sensor while asked to (the service
// powers a sensor only while someone claims it) and passes on every new value. It follows the
// service's owner, so a service that restarts is found again and claimed again, and the
// sensor's PropertiesChanged. Calls never block: replies come back through the event loop,
// and a reply meant for an earlier instance of the service is dropped.
//
// Each change of what it can reach is one log line: no bus, no service, no such sensor,
// found, or the claim refused (the compass is commonly kept for the geolocation service).
class SensorProxyClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int kCallTimeoutMs = 3000;
    static const QString kService;

    explicit SensorProxyClient(SensorProxyChannel channel, QObject *parent = nullptr);
    ~SensorProxyClient() override;

    const SensorProxyChannel &channel() const { return m_channel; }

    // Connects to the system bus and looks for the sensor; stop() lets go of it all.
    void start();
    void stop();
    bool isRunning() const { return m_running; }

    // Claims the sensor as soon as it is there, or releases it.
    void setClaimed(bool claimed);
    bool isPresent() const { return m_present; }

signals:
    void presenceChanged(bool present);
    // A value of the claimed sensor, with the unit the service gave (empty for the compass).
    void valueChanged(double value, const QString &unit);
    // The service would not let us claim the sensor; we stop asking until told again.
    void claimRefused(const QString &reason);

private slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                             const QStringList &invalidated);

private:
    enum class Availability { Unknown, NoBus, NoService, NoSensor, Present, ClaimRefused };

    QDBusConnection bus() const;
    void onOwnerChanged(const QString &newOwner);
    void fetchProperties();
    void apply(const SensorProxyProperties &properties, bool complete);
    void becomePresent();
    void becomeAbsent(Availability why, const QString &detail);
    void claim();
    void release();
    void report(Availability now, const QString &detail);

    SensorProxyChannel m_channel;
    QString m_connectionName;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_running = false;
    bool m_present = false;
    bool m_wantClaim = false;
    bool m_claimed = false; // our claim is in place or on its way
    quint64 m_generation = 0;
    QString m_unit;
    Availability m_reported = Availability::Unknown;
};

} // namespace vesk::halvane
