// Sweep and SDR control: device list, Open/Close, profiles, dwell, gain, START/STOP and the
// start-up auto-connect.
#include "app/MainWindow.h"

#include "app/FrequencyText.h"
#include "app/SignalChain.h"
#include "sdr/SweepPresets.h"
#include "sdr/SweepProfile.h"
#include "speech/VoiceEpisodeTracker.h"
#include "widgets/DisplayPacer.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtDebug>

namespace vesk::halvane {

namespace {

const QString kNoSdrDevices = QStringLiteral("No SDR devices found");
constexpr int kFmProfileIndex = SweepPresets::kFmBroadcastIndex;

} // namespace

void MainWindow::applyProfile(const SweepProfile &profile)
{
    m_chain->applyProfile(profile);
    showSweepSettings();
    showProfileState();
}

void MainWindow::showSweepSettings()
{
    // The dwell and gain controls say what the engine uses: a profile brings its own dwell and
    // gain, so the sliders follow it without pushing their old values back into the engine.
    const unsigned int dwell = m_chain->dwellTimeMs();
    const int gain = qRound(m_chain->gainDb());
    {
        const QSignalBlocker dwellBlocker(m_dwellSlider);
        const QSignalBlocker gainBlocker(m_gainSlider);
        m_dwellSlider->setValue(int(qMin<unsigned int>(dwell, unsigned(m_dwellSlider->maximum()))));
        m_gainSlider->setValue(gain);
    }
    showDwell(dwell);
    m_gainLabel->setText(gain != 0 ? QStringLiteral("%1 dB").arg(gain) : QStringLiteral("AGC"));
}

void MainWindow::showDwell(unsigned int dwellMs)
{
    // A step shorter than a voice needs is never flagged: say so where the dwell is set, so
    // that a quiet detection log on a fast sweep is not read as "no voices here".
    constexpr unsigned int shortest = VoiceEpisodeTracker::kShortestStepMs;
    if (dwellMs < shortest) {
        m_dwellLabel->setText(QStringLiteral("%1 ms (voices need %2)").arg(dwellMs).arg(shortest));
        m_dwellLabel->setToolTip(QStringLiteral("Each step holds %1 ms of audio, less than the %2 ms a voice needs "
                                                "to be judged: no voice is flagged while sweeping. Hold a step, or "
                                                "dwell %2 ms or more.")
                                     .arg(dwellMs)
                                     .arg(shortest));
    } else {
        m_dwellLabel->setText(QStringLiteral("%1 ms").arg(dwellMs));
        m_dwellLabel->setToolTip(QString());
    }
}

void MainWindow::loadDefaultProfile()
{
    applyProfile(SweepProfile::createFMBroadcast());
    // The output is opened once, here, at the profile's rate; later profiles reopen it.
    if (!m_chain->openAudioOutput())
        qWarning() << "MainWindow: We could not initialize audio output";
}

void MainWindow::setOpenCloseButtonOpen(bool open)
{
    setButtonAction(m_openCloseButton, m_openCloseConnection, open ? QStringLiteral("Close") : QStringLiteral("Open"),
                    open ? &MainWindow::onCloseSDRDevice : &MainWindow::onOpenSDRDevice);
}

void MainWindow::onRefreshSDRDevices()
{
    m_sdrDeviceList->clear();
    const auto devices = sdrDeviceChoices();
    for (int i = 0; i < devices.size(); ++i) {
        const SdrDeviceInfo &device = devices.at(i);
        m_sdrDeviceList->addItem(device.network ? QStringLiteral("%1 [network]").arg(device.name)
                                                : QStringLiteral("%1 [%2]").arg(device.name, device.driver),
                                 i);
    }
    if (devices.isEmpty())
        m_sdrDeviceList->addItem(kNoSdrDevices);
    showReceiverRemovable();
}

void MainWindow::onOpenSDRDevice()
{
    const auto devices = sdrDeviceChoices();
    const int index = m_sdrDeviceList->currentIndex();
    if (index < 0 || index >= devices.size())
        return;
    if (m_chain->openSdrDevice(devices.at(index))) {
        setOpenCloseButtonOpen(true);
        statusBar()->showMessage(QStringLiteral("We connected to SDR device"), 3000);
    }
}

void MainWindow::onCloseSDRDevice()
{
    m_chain->closeSdrDevice();
    setOpenCloseButtonOpen(false);
}

void MainWindow::onStartSweep()
{
    qInfo() << "MainWindow: Start Sweep clicked";
    // Neither waits: the chain thread starts the output (a silent one is shown by
    // audioOutputFailed), and the engine says when the sweep really runs (sweepRunningChanged).
    m_chain->requestPlayback(true);
    if (!m_chain->startSweep()) {
        // Nothing to tune (every step outside the receiver's range or skipped, or no receiver):
        // the window must not say it sweeps, nor offer a STOP for a sweep that never began.
        m_chain->stopSweep();
        m_startSweepButton->setEnabled(true);
        m_stopSweepButton->setEnabled(false);
        showHoldButtons();
        statusBar()->showMessage(
            m_chain->isSdrDeviceOpen()
                ? QStringLiteral("We cannot start the sweep: this profile has no step the receiver can tune")
                : QStringLiteral("We cannot start the sweep: no SDR device is open"),
            8000);
        return;
    }
    qInfo() << "MainWindow: Sweep engine started";
    m_startSweepButton->setEnabled(false);
    m_stopSweepButton->setEnabled(true);
    showHoldButtons();
}

void MainWindow::onStopSweep()
{
    m_chain->stopSweep();
    m_startSweepButton->setEnabled(true);
    m_stopSweepButton->setEnabled(false);
    DisplayPacer::shared()->setTextNow(m_frequencyDisplay, QStringLiteral("-- --- --- Hz"));
    m_holding = false;
    m_shownFreqHz = 0.0;
    showHoldButtons();
}

void MainWindow::onProfileChanged(int index)
{
    if (index >= SweepPresets::count()) {
        applyStoredProfile(index);
        return;
    }
    std::optional<SweepProfile> preset = SweepPresets::profile(index);
    if (!preset)
        return;
    SweepProfile profile = *preset;
    if (index == SweepPresets::kAmBroadcastIndex && !m_chain->sdrDeviceInfo().name.isEmpty()) {
        statusBar()->showMessage(
            QString::fromUtf8("AM band requires a tuner below 52 MHz \u2014 using FM instead"), 5000);
        qWarning() << "MainWindow: AM profile incompatible with current tuner, switching to FM";
        const QSignalBlocker blocker(m_profileList);
        m_profileList->setCurrentIndex(kFmProfileIndex);
        profile = SweepProfile::createFMBroadcast();
        index = kFmProfileIndex;
    }
    m_activeProfileFile.clear();
    m_activePresetIndex = index;
    m_shownProfileIndex = index;
    profile.setLockouts(m_presetLockouts.value(index));
    applyProfile(profile);
}

void MainWindow::onDwellTimeChanged(int value)
{
    showDwell(static_cast<unsigned>(value));
    m_chain->setDwellTimeMs(static_cast<unsigned>(value));
}

void MainWindow::onGainChanged(int value)
{
    m_gainLabel->setText(value != 0 ? QStringLiteral("%1 dB").arg(value) : QStringLiteral("AGC"));
    m_chain->setGain(static_cast<double>(value));
}

void MainWindow::onSweepStatusUpdated(const SweepStatus &status)
{
    // Statuses still queued when STOP reset the display must not bring a frequency back.
    if (!status.isSweeping || !m_chain->isSweeping())
        return;
    if (m_holding)
        return; // the display names the held step until RESUME
    m_shownFreqHz = status.currentFreqHz;
    // A step about every 30 ms: the display shows the newest at the next frame, together
    // with the waterfall, in one repaint.
    DisplayPacer::shared()->requestText(m_frequencyDisplay, frequencyDisplayText(status.currentFreqHz));
}

void MainWindow::scheduleStartupActions()
{
    m_startupTimer = new QTimer(this);
    m_startupTimer->setSingleShot(true);
    connect(m_startupTimer, &QTimer::timeout, this, &MainWindow::autoConnectAtStartup);
    m_startupTimer->start(500);
}

void MainWindow::autoConnectAtStartup()
{
    onRefreshSDRDevices();
    if (m_sdrDeviceList->count() > 0 && m_sdrDeviceList->itemText(0) != kNoSdrDevices) {
        m_sdrDeviceList->setCurrentIndex(0);
        onOpenSDRDevice();
        if (m_chain->isSdrDeviceOpen())
            statusBar()->showMessage(QString::fromUtf8("SDR device auto-connected \u2014 ready to sweep"), 3000);
    }

    autoConnectEmfMeter();

    if (m_chain->isSweeping())
        m_chain->stopSweepOnly();
    {
        const QSignalBlocker blocker(m_profileList);
        m_profileList->setCurrentIndex(kFmProfileIndex);
    }
    m_activeProfileFile.clear();
    m_activePresetIndex = kFmProfileIndex;
    m_shownProfileIndex = kFmProfileIndex;
    {
        SweepProfile fm = SweepProfile::createFMBroadcast();
        fm.setLockouts(m_presetLockouts.value(kFmProfileIndex));
        applyProfile(fm);
    }
    qInfo() << "MainWindow: Forced FM Broadcast profile (88-108 MHz)";

    if (m_chain->isSdrDeviceOpen()) {
        statusBar()->showMessage(QStringLiteral("Sweeping FM 88-108 MHz..."), 3000);
        onStartSweep();
    }
}

} // namespace vesk::halvane
