// Detection wiring and live display: EMF meter controls, transcript lines, status labels.
#include "app/MainWindow.h"

namespace vesk::halvane {

void MainWindow::wireSignals() {}
void MainWindow::onRefreshEMFPorts() {}
void MainWindow::onConnectEMF() {}
void MainWindow::onDisconnectEMF() {}
void MainWindow::onUpdateStatusBar() {}

} // namespace vesk::halvane
