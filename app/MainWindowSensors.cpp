// The Sensors dock and what the window shows of the sensor hub: its sensors and the devices
// found, multi-sensor anomalies in the detection log and the status bar. Everything comes
// through the hub's signals; the window reads no hub state.
#include "app/MainWindow.h"

#include "app/SignalChain.h"
#include "common/MultiSensorAnomaly.h"
#include "sensors/SensorHub.h"
#include "sensors/WirelessEnvironmentSensor.h"
#include "sensors/WirelessScanner.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/SensorsWidget.h"

#include <QDockWidget>
#include <QLabel>
#include <QStatusBar>

namespace vesk::halvane {

namespace {
constexpr int kAnomalyMessageMs = 10000;
} // namespace

void MainWindow::createSensorsDock()
{
    m_sensorsWidget = new SensorsWidget(this);
    m_sensorsWidget->setObjectName(QStringLiteral("sensorsWidget"));
    addDock(QStringLiteral("Sensors"), QStringLiteral("sensorsDock"), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
            Qt::RightDockWidgetArea, m_sensorsWidget);
    // Empty, and so out of sight, until the first multi-sensor anomaly.
    m_sensorStatus = new QLabel(this);
    m_sensorStatus->setObjectName(QStringLiteral("sensorStatus"));
    m_sensorStatus->setStyleSheet(QStringLiteral("QLabel { color: #e040fb; font-weight: bold; }"));
    statusBar()->addPermanentWidget(m_sensorStatus);
}

void MainWindow::wireSensorSignals()
{
    SensorHub *hub = m_chain->sensorHub();
    connect(hub, &SensorHub::sensorsChanged, m_sensorsWidget, &SensorsWidget::setSensors);
    connect(hub, &SensorHub::sensorReadingReceived, m_sensorsWidget, &SensorsWidget::showReading);
    connect(hub, &SensorHub::devicesChanged, m_sensorsWidget, &SensorsWidget::setDevices);
    connect(hub, &SensorHub::statusSummary, m_sensorsWidget, &SensorsWidget::setStatus);
    connect(hub, &SensorHub::sessionStarted, this, [this] {
        m_multiSensorCount = 0;
        m_sensorStatus->clear();
    });
    connect(hub, &SensorHub::multiSensorAnomalyDetected, this, [this](const MultiSensorAnomaly &anomaly) {
        m_detectionLog->addMultiSensorAnomaly(anomaly.timestamp, anomaly.summary);
        statusBar()->showMessage(QStringLiteral("Multi-sensor anomaly: ") + anomaly.summary, kAnomalyMessageMs);
        m_sensorStatus->setText(QStringLiteral("MULTI-SENSOR: %1").arg(++m_multiSensorCount));
    });
    // What the hub had before the window listened, asked for as every other request to it is.
    QMetaObject::invokeMethod(hub, &SensorHub::announceState, Qt::QueuedConnection);
    // The radio environment the RF label shows is a sensor of the hub too.
    connect(m_wirelessScanner.get(), &WirelessScanner::snapshot, m_chain->wirelessSensor(),
            &WirelessEnvironmentSensor::onSnapshot);
}

} // namespace vesk::halvane
