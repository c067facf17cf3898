// Sweep and SDR control: device list, Open/Close, profiles, dwell, gain, START/STOP and the
// start-up auto-connect.
#include "app/MainWindow.h"

#include "app/FrequencyText.h"
#include "audio/AudioDemodulator.h"
#include "audio/AudioOutputManager.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepProfile.h"
#include "speech/VoiceActivityDetector.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtDebug>

namespace vesk::halvane {

namespace {

const QString kNoSdrDevices = QStringLiteral("No SDR devices found");
constexpr int kFmProfileIndex = 1;
constexpr unsigned kFramesPerBuffer = 512;

SweepProfile profileForIndex(int index)
{
    switch (index) {
    case 0: return SweepProfile::createAMBroadcast();
    case 1: return SweepProfile::createFMBroadcast();
    case 2: return SweepProfile::createVHFLow();
    case 3: return SweepProfile::createFullSpectrum();
    case 4: return SweepProfile::createAMFMBroadcast();
    default: return SweepProfile::createGhostSweep();
    }
}

} // namespace

void MainWindow::applyProfile(const SweepProfile &profile)
{
    m_sweepEngine->setProfile(profile);
    m_demodulator->setAudioSampleRate(profile.audioSampleRate());
    m_demodulator->setSdrSampleRate(profile.sdrSampleRate());
    m_radioDetector->setSampleRate(profile.audioSampleRate());
    // The output follows the profile's audio rate: 16 kHz audio played at 48 kHz would run
    // three times too fast. Re-initialising keeps playback running.
    if (m_audioOutput->isInitialized() && m_audioOutput->sampleRate() != profile.audioSampleRate()
        && !m_audioOutput->initialize(profile.audioSampleRate(), kFramesPerBuffer))
        qWarning() << "MainWindow: We could not initialize audio output";
}

void MainWindow::loadDefaultProfile()
{
    const SweepProfile fm = SweepProfile::createFMBroadcast();
    applyProfile(fm); // the output is not open yet: it is opened once, here, at the profile's rate
    if (!m_audioOutput->initialize(fm.audioSampleRate(), kFramesPerBuffer))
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
    const auto devices = SweepEngine::enumerateDevices();
    for (int i = 0; i < devices.size(); ++i)
        m_sdrDeviceList->addItem(QStringLiteral("%1 [%2]").arg(devices.at(i).name, devices.at(i).driver), i);
    if (devices.isEmpty())
        m_sdrDeviceList->addItem(kNoSdrDevices);
}

void MainWindow::onOpenSDRDevice()
{
    const auto devices = SweepEngine::enumerateDevices();
    const int index = m_sdrDeviceList->currentIndex();
    if (index < 0 || index >= devices.size())
        return;
    if (m_sweepEngine->openDevice(devices.at(index))) {
        setOpenCloseButtonOpen(true);
        statusBar()->showMessage(QStringLiteral("We connected to SDR device"), 3000);
    }
}

void MainWindow::onCloseSDRDevice()
{
    m_sweepEngine->closeDevice();
    setOpenCloseButtonOpen(false);
}

void MainWindow::onStartSweep()
{
    qInfo() << "MainWindow: Start Sweep clicked";
    m_audioOutput->start();
    qInfo() << "MainWindow: Audio output started";
    m_sweepEngine->startSweep();
    qInfo() << "MainWindow: Sweep engine started";
    m_startSweepButton->setEnabled(false);
    m_stopSweepButton->setEnabled(true);
}

void MainWindow::onStopSweep()
{
    m_sweepEngine->stopSweep();
    m_audioOutput->stop();
    m_startSweepButton->setEnabled(true);
    m_stopSweepButton->setEnabled(false);
    m_frequencyDisplay->setText(QStringLiteral("-- --- --- Hz"));
}

void MainWindow::onProfileChanged(int index)
{
    if (index < 0 || index > 5)
        return;
    SweepProfile profile = profileForIndex(index);
    if (index == 0 && !m_sweepEngine->currentDeviceInfo().name.isEmpty()) {
        statusBar()->showMessage(
            QString::fromUtf8("AM band requires a tuner below 52 MHz \u2014 using FM instead"), 5000);
        qWarning() << "MainWindow: AM profile incompatible with current tuner, switching to FM";
        const QSignalBlocker blocker(m_profileList);
        m_profileList->setCurrentIndex(kFmProfileIndex);
        profile = SweepProfile::createFMBroadcast();
    }
    applyProfile(profile);
}

void MainWindow::onDwellTimeChanged(int value)
{
    m_dwellLabel->setText(QStringLiteral("%1 ms").arg(value));
    m_sweepEngine->setDwellTimeMs(static_cast<unsigned>(value));
}

void MainWindow::onGainChanged(int value)
{
    m_gainLabel->setText(value != 0 ? QStringLiteral("%1 dB").arg(value) : QStringLiteral("AGC"));
    m_sweepEngine->setGain(static_cast<double>(value));
}

void MainWindow::onSweepStatusUpdated(const SweepStatus &status)
{
    // Statuses still queued when STOP reset the display must not bring a frequency back.
    if (!status.isSweeping || !m_sweepEngine->isSweeping())
        return;
    m_frequencyDisplay->setText(frequencyDisplayText(status.currentFreqHz));
}

void MainWindow::scheduleStartupActions()
{
    QTimer::singleShot(500, this, &MainWindow::autoConnectAtStartup);
}

void MainWindow::autoConnectAtStartup()
{
    onRefreshSDRDevices();
    if (m_sdrDeviceList->count() > 0 && m_sdrDeviceList->itemText(0) != kNoSdrDevices) {
        m_sdrDeviceList->setCurrentIndex(0);
        onOpenSDRDevice();
        if (m_sweepEngine->isDeviceOpen())
            statusBar()->showMessage(QString::fromUtf8("SDR device auto-connected \u2014 ready to sweep"), 3000);
    }

    onRefreshEMFPorts();
    if (m_emfPortList->count() > 0) {
        m_emfPortList->setCurrentIndex(0);
        onConnectEMF();
    }

    if (m_sweepEngine->isSweeping())
        m_sweepEngine->stopSweep();
    {
        const QSignalBlocker blocker(m_profileList);
        m_profileList->setCurrentIndex(kFmProfileIndex);
    }
    applyProfile(SweepProfile::createFMBroadcast());
    qInfo() << "MainWindow: Forced FM Broadcast profile (88-108 MHz)";

    if (m_sweepEngine->isDeviceOpen()) {
        statusBar()->showMessage(QStringLiteral("Sweeping FM 88-108 MHz..."), 3000);
        onStartSweep();
    }
}

} // namespace vesk::halvane
