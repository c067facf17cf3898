/*
 * Maps each QSerialPort error kind to a sentence for the user that names the port; kinds with
 * nothing specific to say fall through to a general sentence.
 */
#include "emf/SerialPortProblem.h"

namespace vesk::halvane {

QString serialPortProblem(QSerialPort::SerialPortError error, const QString &portName)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("There is no EMF meter on %1: it is unplugged, switched off or the port name is "
                              "wrong.")
            .arg(portName);
    // A permission error covers both a port held by another program and missing rights, so the
    // text gives both causes.
    case QSerialPort::PermissionError:
        return QStringLiteral("The EMF meter's port %1 is in use by another program, or this user may not open "
                              "it (on most systems the user must be in the dialout group).")
            .arg(portName);
    case QSerialPort::OpenError:
        return QStringLiteral("The EMF meter's port %1 is already open.").arg(portName);
    // Read and resource errors share one text, as the reader treats both as the device being gone.
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
        return QStringLiteral("The EMF meter on %1 went away (unplugged, switched off, or its connection ended).")
            .arg(portName);
    case QSerialPort::WriteError:
        return QStringLiteral("We could not send a request to the EMF meter on %1.").arg(portName);
    case QSerialPort::TimeoutError:
        return QStringLiteral("The EMF meter on %1 did not answer in time.").arg(portName);
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("The port %1 does not take the settings an EMF meter needs (115200 baud, 8N1); it "
                              "may not be a serial port.")
            .arg(portName);
    // These kinds, and any value the switch does not list, end at the general sentence below.
    case QSerialPort::NotOpenError:
    case QSerialPort::UnknownError:
    case QSerialPort::NoError:
        break;
    }
    return QStringLiteral("Something went wrong with the EMF meter's port %1.").arg(portName);
}

} // namespace vesk::halvane
