#pragma once

#include <QMetaType>
#include <QString>

namespace vesk::halvane {

// What the connected meter answered and reports; feeds the device capabilities report.
struct EmfCapabilities
{
    bool probed = false; // the meter answered the firmware-version query
    QString portName;
    QString firmwareVersion;
    int pollingIntervalMs = 0; // interval in force when the connection was opened
    bool hasMagneticField = true;
    bool hasElectricField = false;
    bool hasRfPower = false;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::EmfCapabilities)
