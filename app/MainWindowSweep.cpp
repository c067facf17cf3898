// Sweep and SDR control: device list, Open/Close, profiles, dwell, gain, START/STOP.
#include "app/MainWindow.h"

namespace vesk::halvane {

void MainWindow::loadDefaultProfile() {}
void MainWindow::onRefreshSDRDevices() {}
void MainWindow::onOpenSDRDevice() {}
void MainWindow::onCloseSDRDevice() {}
void MainWindow::onStartSweep() {}
void MainWindow::onStopSweep() {}
void MainWindow::onProfileChanged(int) {}
void MainWindow::onDwellTimeChanged(int) {}
void MainWindow::onGainChanged(int) {}

} // namespace vesk::halvane
