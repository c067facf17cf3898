#pragma once

#include <QSerialPort>
#include <QString>

namespace vesk::halvane {

// What went wrong with the meter's serial port, in words for the user. The system's own text
// for it ("File exists", "Inappropriate ioctl for device") names a system call's failure, not
// what the user sees or can do; it goes to the log only.
QString serialPortProblem(QSerialPort::SerialPortError error, const QString &portName);

} // namespace vesk::halvane
