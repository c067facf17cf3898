// The Sensors dock and what the window shows of the sensor hub: its sensors and the devices
// found, multi-sensor anomalies in the detection log and the status bar. Everything comes
// through the hub's signals; the window reads no hub state.
#include "app/MainWindow.h"

#include "app/SignalChain.h"
#include "common/MultiSensorAnomaly.h"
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
    SignalChain *chain = m_chain.get();
    connect(chain, &SignalChain::sensorsChanged, m_sensorsWidget, &SensorsWidget::setSensors);
    connect(chain, &SignalChain::sensorReadingReceived, m_sensorsWidget, &SensorsWidget::showReading);
    connect(chain, &SignalChain::devicesChanged, m_sensorsWidget, &SensorsWidget::setDevices);
    connect(chain, &SignalChain::sensorStatusSummary, m_sensorsWidget, &SensorsWidget::setStatus);
    connect(chain, &SignalChain::investigationStarted, this, [this] {
        m_multiSensorCount = 0;
        m_sensorStatus->clear();
    });
    connect(chain, &SignalChain::multiSensorAnomalyDetected, this, [this](const MultiSensorAnomaly &anomaly) {
        m_detectionLog->addMultiSensorAnomaly(anomaly.timestamp, anomaly.summary);
        statusBar()->showMessage(QStringLiteral("Multi-sensor anomaly: ") + anomaly.summary, kAnomalyMessageMs);
        m_sensorStatus->setText(QStringLiteral("MULTI-SENSOR: %1").arg(++m_multiSensorCount));
    });
    // What the hub had before the window listened, asked for as every other request to it is.
    m_chain->announceSensorState();
}

} // namespace vesk::halvane
