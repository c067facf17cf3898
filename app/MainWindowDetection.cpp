// Detection wiring and live display: the signal connections between engines and displays,
// EMF meter controls, transcript lines and status labels.
#include "app/MainWindow.h"

#include "app/SignalChain.h"
#include "app/WindowStyles.h"
#include "common/CorrelatedEvent.h"
#include "widgets/AudioWaveformWidget.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/DisplayPacer.h"
#include "widgets/EMFTimelineWidget.h"
#include "widgets/SweepVisualizerWidget.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtDebug>

namespace vesk::halvane {

namespace {

// A meter that has sent nothing usable for this long is not shown as live any more.
constexpr qint64 kEmfQuietMs = 2000;
QString correlationDescription(const CorrelatedEvent &event)
{
    const int percent = static_cast<int>(event.voiceEvent.confidence * 100.0f);
    return QStringLiteral("EMF %1 mG + Voice %2% @ %3 MHz (dt=%4ms, score=%5)")
        .arg(event.emfReading.emfMilligauss, 0, 'f', 1)
        .arg(percent)
        .arg(event.voiceEvent.freqHz / 1000000.0, 0, 'f', 3)
        .arg(event.timeDeltaMs, 0, 'f', 0)
        .arg(static_cast<double>(event.correlationScore), 0, 'f', 2);
}

} // namespace

void MainWindow::wireSignals()
{
    // The engines are wired to each other by the chain; here its display signals meet the window.
    SignalChain *chain = m_chain.get();

    connect(chain, &SignalChain::sweepStatusUpdated, this, &MainWindow::onSweepStatusUpdated);
    // The newest metrics once the window has time for them, never a backlog.
    connect(chain, &SignalChain::radioMetricsUpdated, this, &MainWindow::onVADMetricsUpdated);
    connect(chain, &SignalChain::transcriptionReady, this, &MainWindow::onTranscriptionReady);
    connect(chain, &SignalChain::correlatedEventDetected, this, &MainWindow::onCorrelatedEvent);
    connect(chain, &SignalChain::emfReadingReceived, this, &MainWindow::onEMFReading);
    connect(chain, &SignalChain::sweepErrorOccurred, this, [this](const QString &message) {
        statusBar()->showMessage(QStringLiteral("Error: ") + message, 5000);
        qWarning() << "SweepEngine error:" << message;
    });
    // The buttons and the label follow what the engine really does, also when a start kept
    // for later (after a burst of START and STOP) fails.
    connect(chain, &SignalChain::sweepRunningChanged, this, [this](bool running) {
        m_startSweepButton->setEnabled(!running);
        m_stopSweepButton->setEnabled(running);
        m_freqStatus->setText(running ? QStringLiteral("Freq: Sweeping") : QStringLiteral("Freq: Idle"));
        showHoldButtons();
    });
    connect(chain, &SignalChain::sweepStatusUpdated, this, [this](const SweepStatus &status) {
        m_waterfall->addSweepData(status.currentFreqHz, status.powerDb, status.currentStep, status.totalSteps);
    });
    // The waveform takes samples on any thread and paints once a frame: it hears every block
    // on the chain thread, however busy this one is.
    AudioWaveformWidget *waveform = m_waveform;
    connect(
        chain, &SignalChain::radioAudioReady, waveform,
        [waveform](const auto &samples, double, quint32) { waveform->addAudioSamples(samples); }, Qt::DirectConnection);
    connect(chain, &SignalChain::radioMetricsUpdated, m_waveform, &AudioWaveformWidget::setVADMetrics);
    connect(chain, &SignalChain::emfReadingReceived, this, [this](const EMFReading &reading) {
        m_emfTimeline->addReading(reading.timestamp, reading.emfMilligauss, reading.isSpike);
    });
    connect(chain, &SignalChain::voiceDetected, this, [this](const VoiceDetectionEvent &event) {
        m_detectionLog->addVoiceEvent(event.timestamp, event.freqHz, event.confidence);
    });
    connect(chain, &SignalChain::transcriptionReady, this, [this](const TranscriptionResult &result) {
        m_detectionLog->addTranscription(result.timestamp, result.text, result.vadConfidence);
    });
    connect(chain, &SignalChain::correlatedEventDetected, this, [this](const CorrelatedEvent &event) {
        m_detectionLog->addCorrelation(event.timestamp, correlationDescription(event));
    });
    connect(chain, &SignalChain::emfSpikeDetected, this, [this](const EMFReading &reading) {
        m_detectionLog->addEMFSpike(reading.timestamp, reading.emfMilligauss);
    });

    connect(m_volumeSlider, &QSlider::valueChanged, this,
            [this](int value) { m_chain->setVolume(static_cast<float>(value) / 100.0f); });

    // A meter that vanishes (unplugged, hung up) turns the button back to Connect, and the
    // display and the status bar say it is gone instead of showing the last value as live.
    connect(chain, &SignalChain::emfConnectionChanged, this, [this](bool connected) {
        setConnectEmfButtonConnected(connected);
        if (connected)
            m_emfState = EmfState::Waiting;
        else if (m_emfState != EmfState::None)
            m_emfState = EmfState::Disconnected;
        showEmfState();
    });
    // A meter that went away is tried again by the reader; the user reads why, and when it is back.
    connect(chain, &SignalChain::emfMeterLost, this, [this](const QString &, const QString &reason) {
        statusBar()->showMessage(reason + QStringLiteral(" We keep trying to reach it."), 10000);
    });
    connect(chain, &SignalChain::emfMeterBack, this, [this](const QString &portName) {
        statusBar()->showMessage(QStringLiteral("The EMF meter on %1 is back.").arg(portName), 5000);
    });
    // Silence has a reason the user should see.
    connect(chain, &SignalChain::audioOutputFailed, this,
            [this](const QString &reason) { statusBar()->showMessage(QStringLiteral("No sound: ") + reason, 10000); });
    connect(chain, &SignalChain::audioStreamRateFallbackUsed, this,
            [this](quint32 requested, quint32 stream) {
                statusBar()->showMessage(QString::fromUtf8("The audio device refused %1 Hz \u2014 we play at %2 Hz")
                                             .arg(requested)
                                             .arg(stream),
                                         5000);
            });
    wireCaptureSignals();
}

void MainWindow::setConnectEmfButtonConnected(bool connected)
{
    setButtonAction(m_connectEmfButton, m_connectEmfConnection,
                    connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"),
                    connected ? &MainWindow::onDisconnectEMF : &MainWindow::onConnectEMF);
}

void MainWindow::onRefreshEMFPorts()
{
    m_emfPortList->clear();
    for (const EmfPortInfo &port : SignalChain::emfPorts())
        m_emfPortList->addItem(QStringLiteral("%1 (%2)").arg(port.portName(), port.description()));
}

void MainWindow::onConnectEMF()
{
    const auto ports = SignalChain::emfPorts();
    const int index = m_emfPortList->currentIndex();
    if (index < 0 || index >= ports.size())
        return;
    if (m_chain->connectEmfMeter(ports.at(index).portName())) {
        // Reading times restart with each connection; older points would be drawn out of order.
        m_emfTimeline->clear();
        setConnectEmfButtonConnected(m_chain->isEmfMeterConnected());
    }
}

void MainWindow::autoConnectEmfMeter()
{
    onRefreshEMFPorts();
    // Only a port that looks like a meter is opened unasked: polling an unknown device (a
    // modem, a console) writes bytes into it. Any listed port can still be connected by hand.
    const auto ports = SignalChain::emfPorts();
    if (m_emfPortList->count() > 0 && !ports.isEmpty() && ports.first().isMeterCandidate()) {
        m_emfPortList->setCurrentIndex(0);
        onConnectEMF();
    } else if (m_emfPortList->count() > 0) {
        qInfo() << "MainWindow: We did not connect an EMF meter: no serial port looks like one";
    }
}

void MainWindow::onDisconnectEMF()
{
    m_chain->disconnectEmfMeter();
    setConnectEmfButtonConnected(false);
}

void MainWindow::onVADMetricsUpdated(float energy, float, float, float confidence)
{
    // Metrics come up to once a frame, and every change of a status-bar label repaints the
    // whole status bar: the label shows the newest metrics four times a second.
    m_pendingVadText = QStringLiteral("VAD: %1dB / %2")
                           .arg(static_cast<double>(energy), 0, 'f', 1)
                           .arg(static_cast<double>(confidence), 0, 'f', 2);
    if (!m_vadLabelTimer->isActive())
        m_vadLabelTimer->start();
}

void MainWindow::onTranscriptionReady(const TranscriptionResult &result)
{
    const QString time = QStringLiteral("%1").arg(result.timestamp, 8, 'f', 2);
    const QString probability = QString::number(static_cast<double>(result.whisperProbability), 'f', 3);
    const QString ms = QString::number(result.processingTimeMs);
    if (result.source == VoiceSource::Investigator) {
        m_transcriptView->appendPlainText(
            QStringLiteral("[%1s] INVESTIGATOR: \"%2\" (prob: %3, %4ms)").arg(time, result.text, probability, ms));
    } else {
        m_transcriptView->appendPlainText(QStringLiteral("[%1s] RESPONSE @ %2 MHz: \"%3\" (prob: %4, %5ms)")
                                              .arg(time, QString::number(result.freqHz / 1000000.0, 'f', 3),
                                                   result.text, probability, ms));
    }
}

void MainWindow::onCorrelatedEvent(const CorrelatedEvent &event)
{
    QString block = QStringLiteral("*** CORRELATED EVENT #%1 ***\n  Time: %2s | Score: %3 | Delta: %4ms\n"
                                   "  EMF: %5 mG | Voice @ %6 MHz")
                        .arg(event.eventNumber)
                        .arg(event.timestamp, 0, 'f', 2)
                        .arg(static_cast<double>(event.correlationScore), 0, 'f', 3)
                        .arg(event.timeDeltaMs, 0, 'f', 1)
                        .arg(event.emfReading.emfMilligauss, 0, 'f', 2)
                        .arg(event.voiceEvent.freqHz / 1000000.0, 0, 'f', 3);
    if (event.hasTranscription)
        block += QStringLiteral("\n  Transcription: \"%1\"").arg(event.transcription.text);
    m_transcriptView->appendPlainText(block);
}

void MainWindow::onEMFReading(const EMFReading &reading)
{
    m_emfState = EmfState::Live;
    m_sinceEmfReading.start();
    m_lastEmfMilligauss = reading.emfMilligauss;
    m_lastEmfSpike = reading.isSpike;
    showEmfState();
}

void MainWindow::showEmfState()
{
    QString text;
    const QString *style = &styles::kEmfDisplayIdle;
    switch (m_emfState) {
    case EmfState::None:
        return; // the start texts stay until a meter is connected
    case EmfState::Waiting:
        text = m_chain->isEmfMeterConnected() && !m_chain->isEmfMeterTrusted()
                   ? QStringLiteral("EMF: unreadable data")
                   : QStringLiteral("EMF: waiting for meter");
        break;
    case EmfState::Disconnected:
        text = QStringLiteral("EMF: disconnected");
        break;
    case EmfState::Live:
        if (m_chain->isEmfMeterConnected() && !m_chain->isEmfMeterTrusted()) {
            text = QStringLiteral("EMF: unreadable data");
        } else if (m_sinceEmfReading.isValid() && m_sinceEmfReading.elapsed() >= kEmfQuietMs) {
            text = QStringLiteral("EMF: no reply");
        } else {
            text = QStringLiteral("EMF: %1 mG").arg(m_lastEmfMilligauss, 0, 'f', 2);
            style = m_lastEmfSpike ? &styles::kEmfDisplaySpike : &styles::kEmfDisplay;
        }
        break;
    }
    DisplayPacer *pacer = DisplayPacer::shared();
    const bool restyle = m_emfDisplay->styleSheet() != *style;
    if (restyle || style == &styles::kEmfDisplayIdle) {
        // A new state (or a spike coming or going) shows at once; restyling costs a style
        // pass, so only then.
        pacer->setTextNow(m_emfDisplay, text);
        if (restyle)
            m_emfDisplay->setStyleSheet(*style);
        pacer->setTextNow(m_emfStatus, text);
    } else {
        // Ten readings a second: the newest value joins the displays' next frame.
        pacer->requestText(m_emfDisplay, text);
        pacer->requestText(m_emfStatus, text);
    }
}

void MainWindow::applyEmfSpikeRule()
{
    EMFSpikeRule rule;
    rule.mode = EMFThresholdMode(m_emfThresholdMode->currentData().toInt());
    rule.thresholdMilligauss = m_emfThresholdSpin->value();
    m_chain->setEmfSpikeRule(rule);
    m_emfThresholdSpin->setToolTip(rule.mode == EMFThresholdMode::AboveBaseline
                                       ? QStringLiteral("A reading this far above the room's baseline is a spike")
                                       : QStringLiteral("A reading above this is a spike"));
}

void MainWindow::onUpdateStatusBar()
{
    // After a sweep stops the label says so, instead of keeping "Sweeping" forever.
    m_freqStatus->setText(m_chain->isSweeping() ? QStringLiteral("Freq: Sweeping") : QStringLiteral("Freq: Idle"));
    showRecordingLabel();
    // A meter that stopped answering (or answers nonsense) shows so within a tick.
    if (m_emfState == EmfState::Live || m_emfState == EmfState::Waiting)
        showEmfState();
}

} // namespace vesk::halvane
