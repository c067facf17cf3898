#pragma once

#include "common/SensorCategory.h"
#include "common/USBDeviceDescriptor.h"
#include "sensors/DeviceClassification.h"

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

template<typename T>
class QFutureWatcher;

namespace vesk::halvane {

// Finds the measuring hardware attached to the computer (serial ports, cameras, audio
// inputs, SDR receivers), gives each a SensorCategory and, while monitoring, reports the
// devices that appeared or disappeared since the last rescan.
class USBDeviceManager : public QObject
{
    Q_OBJECT

public:
    using DeviceClassification = vesk::halvane::DeviceClassification;

    explicit USBDeviceManager(QObject *parent = nullptr);
    ~USBDeviceManager() override;

    // Rescans every intervalMs, the first time at once. While monitoring, receivers are
    // enumerated on a worker thread (a SoapySDR module may block for seconds looking for
    // network receivers), so a rescan never holds up this object's thread; a rescan whose
    // receiver enumeration is still running when the next one is due is skipped.
    void startMonitoring(int intervalMs);
    void stopMonitoring();
    bool isMonitoring() const { return m_pollTimer.isActive(); }

    // One full enumeration, classified; blocks for as long as the four sources take.
    // The connected devices are left as they are.
    QList<USBDeviceDescriptor> scanDevices();
    QList<USBDeviceDescriptor> connectedDevices() const;

    SensorCategory classifyDevice(const USBDeviceDescriptor &device) const;
    void overrideDeviceCategory(const QString &busPath, SensorCategory category);
    void addDeviceClassification(quint16 vendorId, quint16 productId, SensorCategory category,
                                 const QString &name);
    QJsonArray devicesToJson() const;

signals:
    void deviceConnected(const vesk::halvane::USBDeviceDescriptor &device);
    void deviceDisconnected(const vesk::halvane::USBDeviceDescriptor &device);
    void deviceListChanged();
    void statusUpdated(const QString &message);
    // A monitoring rescan was applied (after its own connect/disconnect signals, if any).
    void rescanFinished();

private slots:
    void onPollTimer();

private:
    void enumerateSerialDevices(QList<USBDeviceDescriptor> &devices) const;
    void enumerateVideoDevices(QList<USBDeviceDescriptor> &devices) const;
    void enumerateAudioDevices(QList<USBDeviceDescriptor> &devices) const;
    static void enumerateSdrDevices(QList<USBDeviceDescriptor> &devices);
    void classifyUnknown(QList<USBDeviceDescriptor> &devices) const;
    // Applies one rescan's result to the connected devices and announces the difference.
    void diffDeviceList(const QList<USBDeviceDescriptor> &current);
    void onSdrScanFinished();
    void initClassificationDb();

    QTimer m_pollTimer;
    QMap<QString, USBDeviceDescriptor> m_connectedDevices;
    QVector<DeviceClassification> m_classificationDb;
    // The rescan waiting for its receivers: the other sources, enumerated at its start.
    QList<USBDeviceDescriptor> m_pendingLocal;
    QFutureWatcher<QList<USBDeviceDescriptor>> *m_sdrScan = nullptr;
};

} // namespace vesk::halvane
