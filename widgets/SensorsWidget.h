#pragma once

#include "common/SensorDeviceInfo.h"
#include "common/SensorReading.h"
#include "common/USBDeviceDescriptor.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QUuid>
#include <QVector>
#include <QWidget>

class QLabel;
class QTableWidget;
class QTimer;

namespace vesk::halvane {

// The Sensors dock's content: every registered sensor with its category, state, last reading
// and anomaly score, the devices the USB discovery found with their categories, and the
// hub's latest status. It is told everything through its slots (it reads no engine), and
// shows new readings once a frame however fast they come. Object names: "sensorTable",
// "deviceTable", "sensorHubStatus".
class SensorsWidget : public QWidget
{
    Q_OBJECT

public:
    enum SensorColumn { SensorName, SensorCategoryColumn, SensorStateColumn, LastReading, Score, SensorColumnCount };
    enum DeviceColumn { DeviceName, DeviceCategoryColumn, DeviceWhere, DeviceColumnCount };
    // Readings kept for sensors; the hub registers a handful.
    static constexpr int kMaxSensors = 64;
    static constexpr int kMaxReadingTextLength = 120;

    explicit SensorsWidget(QWidget *parent = nullptr);

    // A reading's data as one short line: "milligauss 25.00 · meter spike yes".
    static QString readingText(const QJsonObject &data);

public slots:
    void setSensors(const QVector<vesk::halvane::SensorDeviceInfo> &sensors);
    void showReading(const vesk::halvane::SensorReading &reading);
    void setDevices(const QList<vesk::halvane::USBDeviceDescriptor> &devices);
    void setStatus(const QString &text);

private:
    void onFrame();
    void fillSensorRow(int row);

    QTableWidget *m_sensorTable = nullptr;
    QTableWidget *m_deviceTable = nullptr;
    QLabel *m_status = nullptr;
    QVector<SensorDeviceInfo> m_sensors;
    QHash<QUuid, SensorReading> m_latest;
    QSet<QUuid> m_dirty;
    QTimer *m_frameTimer = nullptr;
};

} // namespace vesk::halvane
