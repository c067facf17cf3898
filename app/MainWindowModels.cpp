// Speech models, downloads, update check and documentation.
#include "app/MainWindow.h"

namespace vesk::halvane {

void MainWindow::onLoadWhisperModel() {}
void MainWindow::onUnloadWhisperModel() {}
void MainWindow::onDownloadModels() {}
void MainWindow::onCheckForUpdates(bool) {}
void MainWindow::onShowDocumentation() {}

} // namespace vesk::halvane
