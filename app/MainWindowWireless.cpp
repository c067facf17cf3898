// The RF label: Wi-Fi networks and Bluetooth LE devices around, from the wireless scanner.
#include "app/MainWindow.h"

#include "app/SignalChain.h"

#include <QLabel>
#include <QTimer>

namespace vesk::halvane {

namespace {
// The first scan starts six seconds after scheduling, and the scanner is then asked to repeat it
// every five seconds.
constexpr int kWirelessStartDelayMs = 6000;
constexpr int kWirelessIntervalMs = 5000;
} // namespace

void MainWindow::scheduleWirelessScan()
{
    // The snapshot connection is made before the start timer fires, so every snapshot emitted
    // after the scan begins reaches the RF label.
    m_chain->watchWirelessEnvironment();
    connect(m_chain.get(), &SignalChain::wirelessSnapshot, this,
            [this](const WirelessSnapshot &snap) { showWirelessSnapshot(snap); });

    m_wirelessStartTimer = new QTimer(this);
    m_wirelessStartTimer->setSingleShot(true);
    connect(m_wirelessStartTimer, &QTimer::timeout, this, [this] { m_chain->startWirelessScan(kWirelessIntervalMs); });
    m_wirelessStartTimer->start(kWirelessStartDelayMs);
}

// A failed Wi-Fi scan or powered-off Bluetooth shows a dash instead of its count; for example,
// seven networks with Bluetooth off reads "RF: Wi-Fi 7 · BT —".
void MainWindow::showWirelessSnapshot(const WirelessSnapshot &snap)
{
    const QString dash = QString::fromUtf8("\u2014");
    const QString wifi = snap.wifiScanOk ? QStringLiteral("Wi-Fi %1").arg(snap.wifiNetworkCount)
                                         : QStringLiteral("Wi-Fi ") + dash;
    const QString bt = snap.blePoweredOn ? QStringLiteral("BT %1").arg(snap.bleDeviceCount)
                                         : QStringLiteral("BT ") + dash;
    m_rfStatus->setText(QStringLiteral("RF: ") + wifi + QString::fromUtf8(" \u00b7 ") + bt);
}

} // namespace vesk::halvane
