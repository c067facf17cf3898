// Capture modes, recording control, transcript export and the device report.
#include "app/MainWindow.h"

#include "app/DeviceReport.h"
#include "app/SessionDetailsDialog.h"
#include "app/SignalChain.h"
#include "app/TranscriptFile.h"
#include "app/WindowStyles.h"
#include "common/InvestigationSession.h"
#include "widgets/AudioWaveformWidget.h"
#include "widgets/OutsideText.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTextStream>
#include <QUuid>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>

namespace vesk::halvane {

void MainWindow::wireCaptureSignals()
{
    SignalChain *chain = m_chain.get();
    // The investigator's voice is drawn in the same waveform as the sweep, as it arrives on
    // the chain thread (the waveform takes samples on any thread).
    AudioWaveformWidget *waveform = m_waveform;
    connect(
        chain, &SignalChain::microphoneAudioReady, waveform,
        [waveform](const std::vector<float> &samples, quint32) { waveform->addAudioSamples(samples); },
        Qt::DirectConnection);
    connect(chain, &SignalChain::microphoneFailed, this, [this, chain](const QString &message) {
        statusBar()->showMessage(QStringLiteral("Microphone: ") + message, 5000);
        qWarning() << "MicrophoneInput error:" << message;
        // Capture stopped: Interactive without a microphone is Standalone, and later
        // sessions must not be recorded as Interactive. A failed start reverts on its own.
        if (!m_startingMicrophone && m_captureMode == CaptureMode::Interactive && !chain->isMicrophoneRunning())
            fallBackToStandalone(message);
    });
    // Evidence that is not being written is said at once and stays on the REC label.
    connect(chain, &SignalChain::recordingWriteFailed, this, [this](const QString &message) {
        m_recordingProblem = message;
        statusBar()->showMessage(message, 10000);
        showRecordingLabel();
    });
    // A summary that keeps no more entries is said too, with where the later ones are.
    connect(chain, &SignalChain::recordingSummaryFull, this, [this](const QString &message) {
        m_recordingNotice = m_recordingNotice.isEmpty() ? message : m_recordingNotice + QLatin1Char('\n') + message;
        statusBar()->showMessage(message, 10000);
        showRecordingLabel();
    });
    // A receiver that stops sending leaves nothing to record: said at once, and on the REC label.
    connect(chain, &SignalChain::receiverStalled, this, [this, chain](qint64) {
        m_receiverSilent = true;
        const qint64 seconds = std::max<qint64>(1, chain->receiverSilenceMs() / 1000);
        statusBar()->showMessage(
            QString::fromUtf8("The receiver has sent nothing for %1 s — it may be hung or unplugged. We keep "
                              "listening and go on as soon as it sends again.")
                .arg(seconds));
        showRecordingLabel();
    });
    connect(chain, &SignalChain::receiverResumed, this, [this](qint64 sinceMs, qint64 untilMs, bool samplesReturned) {
        m_receiverSilent = false;
        if (samplesReturned)
            statusBar()->showMessage(QStringLiteral("The receiver is sending again after %1 s of silence.")
                                         .arg(double(untilMs - sinceMs) / 1000.0, 0, 'f', 1),
                                     10000);
        else
            statusBar()->clearMessage();
        showRecordingLabel();
    });
    connect(chain, &SignalChain::sessionLoaded, this, [this](const QString &folder) {
        statusBar()->showMessage(QStringLiteral("Session loaded: ") + QDir::toNativeSeparators(folder), 5000);
    });
    connect(chain, &SignalChain::sessionLoadFailed, this, [this](const QString &error) {
        showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Load Session"), error);
    });

    const CaptureMode modes[] = {CaptureMode::Interactive, CaptureMode::Standalone, CaptureMode::PassiveListen};
    const auto buttons = m_captureButtons->buttons();
    for (int i = 0; i < buttons.size() && i < 3; ++i) {
        const CaptureMode mode = modes[i];
        connect(buttons.at(i), &QAbstractButton::clicked, this, [this, mode] { onCaptureModeChanged(mode); });
    }
}

void MainWindow::onCaptureModeChanged(CaptureMode mode)
{
    m_captureMode = mode;
    // Interactive is recorded only once the microphone runs: a recording must not say it
    // was Interactive for a moment when no microphone ever opened.
    if (mode != CaptureMode::Interactive)
        m_chain->setCaptureMode(captureModeName(mode));
    switch (mode) {
    case CaptureMode::PassiveListen:
        m_chain->stopMicrophone();
        statusBar()->showMessage(
            QString::fromUtf8("Passive Listen \u2014 continuous, spontaneous responses (mic off)"), 3000);
        break;
    case CaptureMode::Standalone:
        m_chain->stopMicrophone();
        statusBar()->showMessage(QString::fromUtf8("Standalone mode \u2014 responses only (mic off)"), 3000);
        break;
    case CaptureMode::Interactive:
        if (!m_chain->isModelLoaded()) {
            statusBar()->showMessage(QString::fromUtf8("Interactive mode: no Whisper model loaded yet \u2014 load "
                                                       "one to transcribe questions."),
                                     5000);
        }
        m_startingMicrophone = true;
        const bool started = m_chain->startMicrophone();
        m_startingMicrophone = false;
        if (started) {
            m_chain->setCaptureMode(captureModeName(CaptureMode::Interactive));
            statusBar()->showMessage(
                QString::fromUtf8("Interactive mode \u2014 mic: ") + m_chain->microphoneDeviceName(), 3000);
        } else {
            m_captureMode = CaptureMode::Standalone;
            m_chain->setCaptureMode(captureModeName(CaptureMode::Standalone));
            m_captureButtons->buttons().at(1)->setChecked(true);
            statusBar()->showMessage(QString::fromUtf8("Microphone unavailable \u2014 staying in Standalone mode"),
                                     5000);
        }
        break;
    }
    m_modeStatus->setText(QStringLiteral("MODE: ") + captureModeName(m_captureMode));
}

void MainWindow::fallBackToStandalone(const QString &reason)
{
    m_captureMode = CaptureMode::Standalone;
    m_chain->setCaptureMode(captureModeName(CaptureMode::Standalone));
    m_captureButtons->buttons().at(1)->setChecked(true);
    m_modeStatus->setText(QStringLiteral("MODE: ") + captureModeName(m_captureMode));
    statusBar()->showMessage(QStringLiteral("Microphone: ") + reason + QStringLiteral(" We switched to Standalone mode."),
                             8000);
    qInfo().noquote() << "MainWindow: We switched to Standalone mode because the microphone stopped";
}

void MainWindow::onStartRecording()
{
    const QString folder =
        sessionsFolder(QDir::homePath()) + QLatin1Char('/') +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QDir().mkpath(folder);

    // The last session's details at once; the box after the start may change them.
    InvestigationSession session = SessionDetailsDialog::remembered();
    session.id = QUuid::createUuid();
    session.startTime = QDateTime::currentDateTime();

    // Cleared first: a file that cannot be written from the very start (a full disk) is said.
    m_recordingProblem.clear();
    m_recordingNotice.clear();
    QString reason;
    if (!m_chain->startRecording(folder, session, &reason)) {
        // Said where the recording would show, and for long enough to be read; no dialog, so
        // a field session is not held up by one.
        if (reason.isEmpty())
            reason = QStringLiteral("We could not start recording.");
        m_recStatus->setText(QStringLiteral("REC: FAILED"));
        m_recStatus->setToolTip(plainToolTip(reason));
        m_recStatus->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
        statusBar()->showMessage(reason, 10000);
        qWarning().noquote() << "MainWindow:" << reason;
        return;
    }
    m_recButton->setEnabled(false);
    m_stopRecButton->setEnabled(true);
    m_recStatus->setText(QStringLiteral("REC: RECORDING"));
    m_recStatus->setToolTip(plainToolTip(QDir::toNativeSeparators(m_chain->sessionDirectory())));
    m_recStatus->setStyleSheet(QStringLiteral("QLabel { color: red; font-weight: bold; }"));
    if (!m_recordingProblem.isEmpty() || !m_recordingNotice.isEmpty() || m_receiverSilent)
        showRecordingLabel();

    auto *details = new SessionDetailsDialog(session, this);
    details->setAttribute(Qt::WA_DeleteOnClose);
    // Beside the window, not in the way: the sweep keys (Ctrl+R, Space, F5) keep working,
    // also while the box has the keyboard.
    details->setAttribute(Qt::WA_ShowWithoutActivating);
    details->addActions(actions());
    connect(details, &QDialog::accepted, this, [this, details] {
        const InvestigationSession given = details->details();
        SessionDetailsDialog::remember(given);
        m_chain->updateSessionDetails(given);
    });
    details->show();
}

void MainWindow::onStopRecording()
{
    m_chain->stopRecording();
    m_recButton->setEnabled(true);
    m_stopRecButton->setEnabled(false);
    m_recordingProblem.clear();
    m_recordingNotice.clear();
    m_recStatus->setText(QStringLiteral("REC: Off"));
    m_recStatus->setToolTip(QString());
    m_recStatus->setStyleSheet(QString());
}

void MainWindow::showRecordingLabel()
{
    if (!m_chain->isRecording())
        return;
    if (!m_recordingProblem.isEmpty()) {
        m_recStatus->setText(QStringLiteral("REC: WRITE FAILED"));
        m_recStatus->setToolTip(plainToolTip(m_recordingProblem));
    } else if (m_receiverSilent) {
        m_recStatus->setText(QStringLiteral("REC: ACTIVE (no signal from receiver)"));
        m_recStatus->setToolTip(plainToolTip(
            QStringLiteral("The receiver sends nothing: this stretch of the recording has no radio audio. The "
                           "event log marks it as a receiver gap.")));
    } else if (!m_recordingNotice.isEmpty()) {
        // Still recording everything, but a summary file no longer lists it all.
        m_recStatus->setText(QStringLiteral("REC: ACTIVE (summary full)"));
        m_recStatus->setToolTip(plainToolTip(QDir::toNativeSeparators(m_chain->sessionDirectory()) + QLatin1Char('\n')
                                             + m_recordingNotice));
    } else {
        m_recStatus->setText(QStringLiteral("REC: ACTIVE"));
        m_recStatus->setToolTip(plainToolTip(QDir::toNativeSeparators(m_chain->sessionDirectory())));
    }
}

void MainWindow::onLoadSession()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Open Investigation Session"),
                                                             sessionsFolder(QDir::homePath()),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        openSession(folder);
}

void MainWindow::onSaveTranscript()
{
    const QString transcript = m_transcriptView->toPlainText();
    if (transcript.trimmed().isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Save Transcript"),
                                 QString::fromUtf8("The transcript is empty \u2014 there is nothing to save yet.\n\n"
                                                   "Load a Whisper model and run a sweep (and/or enable the "
                                                   "investigator mic) to generate transcriptions."));
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    QDir().mkpath(sessionsFolder(QDir::homePath()));
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save Transcript"), defaultTranscriptPath(QDir::homePath(), now),
                                     QStringLiteral("Text Files (*.txt);;All Files (*)"));
    if (path.isEmpty())
        return;

    const QString text =
        transcriptFileText(transcript, m_chain->isModelLoaded() ? m_chain->modelPath() : QString(), now);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Save Transcript"),
                         QStringLiteral("We could not open the file for writing:\n") + path);
        return;
    }
    QTextStream out(&file);
    out << text;
    out.flush();
    file.close();
    // A full disk shows only when the buffered text reaches it: a transcript that was not
    // written must not be reported as saved.
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Save Transcript"),
                         QStringLiteral("We could not write the transcript to:\n") + path + QStringLiteral("\n\n") +
                             file.errorString());
        return;
    }
    statusBar()->showMessage(QStringLiteral("Transcript saved: ") + path, 5000);
    qInfo() << "MainWindow: We saved the transcript to" << path;
}

void MainWindow::onShowDeviceCapabilities()
{
    const QString html =
        deviceReportHtml(m_chain->sdrCapabilities(), SignalChain::probeMicrophone(), m_chain->emfCapabilities());
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("deviceCapabilitiesDialog"));
    dialog.setWindowTitle(QStringLiteral("Device Capabilities"));
    dialog.resize(640, 620);
    auto *layout = new QVBoxLayout(&dialog);
    auto *view = new QTextEdit(&dialog);
    view->setObjectName(QStringLiteral("deviceReportView"));
    view->setReadOnly(true);
    view->setStyleSheet(QStringLiteral("QTextEdit { background:#0d1226; border:0; padding:8px; }"));
    view->setHtml(html);
    layout->addWidget(view);
    auto *reprobe = new QPushButton(QStringLiteral("Re-probe"), &dialog);
    reprobe->setObjectName(QStringLiteral("reprobeButton"));
    layout->addWidget(reprobe);
    bool again = false;
    connect(reprobe, &QPushButton::clicked, &dialog, [&dialog, &again] {
        again = true;
        dialog.accept();
    });
    dialog.exec();
    // A fresh report opens once this one is gone, not nested inside its event loop.
    if (again)
        QMetaObject::invokeMethod(this, &MainWindow::onShowDeviceCapabilities, Qt::QueuedConnection);
}

} // namespace vesk::halvane
