// Capture modes, recording control, transcript export and the device report.
#include "app/MainWindow.h"

namespace vesk::halvane {

void MainWindow::onStartRecording() {}
void MainWindow::onStopRecording() {}
void MainWindow::onLoadSession() {}
void MainWindow::onCaptureModeChanged(CaptureMode) {}
void MainWindow::onSaveTranscript() {}
void MainWindow::onShowDeviceCapabilities() {}

} // namespace vesk::halvane
