#pragma once

#include "common/SensorCategory.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace vesk::halvane {

// One attached device as discovery found it.
struct USBDeviceDescriptor
{
    QString path;         // serial port location, camera or audio input identifier; empty for SDRs
    QString name;
    QString manufacturer; // for SDRs the SoapySDR driver name
    quint16 vendorId = 0; // 0 when unknown
    quint16 productId = 0;
    QString serial;
    QString busPath;      // identity within discovery: "serial:…", "video:…", "audio_in:…", "sdr:…:…"
    SensorCategory category = SensorCategory::Unknown;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::USBDeviceDescriptor)
