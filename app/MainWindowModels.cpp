// Speech models, downloads, update check and documentation.
#include "app/MainWindow.h"

#include "app/ModelDirectory.h"
#include "app/SignalChain.h"
#include "widgets/OutsideText.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

namespace vesk::halvane {

void MainWindow::showModelLoaded(bool loaded, const QString &fileName)
{
    m_modelButton->setText(loaded ? QStringLiteral("Model: ") + fileName + QString::fromUtf8("  (switch\u2026)")
                                  : QStringLiteral("Load Whisper Model..."));
    m_modelButton->setEnabled(true);
    m_unloadButton->setEnabled(loaded);
}

void MainWindow::onLoadWhisperModel()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load / Switch Whisper Model"),
                                                      resolveDefaultModelDir(),
                                                      QStringLiteral("Whisper Models (*.bin)"));
    if (path.isEmpty())
        return;
    if (m_chain->loadModel(path)) {
        const QString name = QFileInfo(path).fileName();
        showModelLoaded(true, name);
        statusBar()->showMessage(QStringLiteral("Loaded model: ") + name, 3000);
        return;
    }
    // The previous model is freed before a new file is tried, so after a failed switch no
    // model is loaded: the buttons say so instead of naming the old file.
    if (!m_chain->isModelLoaded())
        showModelLoaded(false, QString());
    // The reason (a pipe, f32 weights, too large for this machine's memory) says what to do.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Load Model"),
                    QStringLiteral("We could not load that model file. Please choose a valid Whisper .bin model."),
                    QMessageBox::Ok, this);
    // The reason names a file, whose name may look like markup.
    box.setTextFormat(Qt::PlainText);
    setPlainInformativeText(box, m_chain->lastModelLoadError());
    box.exec();
}

void MainWindow::onUnloadWhisperModel()
{
    if (!m_chain->isModelLoaded()) {
        statusBar()->showMessage(QStringLiteral("No model is loaded."), 2000);
        return;
    }
    m_chain->unloadModel();
    showModelLoaded(false, QString());
    statusBar()->showMessage(
        QString::fromUtf8("Whisper model unloaded \u2014 transcription paused until you load one."), 4000);
}


} // namespace vesk::halvane
