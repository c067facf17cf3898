#include "emf/EmfPortInfo.h"

namespace vesk::halvane {

EmfPortInfo::EmfPortInfo(const QSerialPortInfo &info)
    : m_portName(info.portName())
    , m_systemLocation(info.systemLocation())
    , m_description(info.description())
    , m_manufacturer(info.manufacturer())
    , m_serialNumber(info.serialNumber())
    , m_vendorIdentifier(info.vendorIdentifier())
    , m_productIdentifier(info.productIdentifier())
    , m_hasVendorIdentifier(info.hasVendorIdentifier())
    , m_hasProductIdentifier(info.hasProductIdentifier())
{
}

EmfPortInfo EmfPortInfo::fromPath(const QString &path, const QString &description)
{
    EmfPortInfo info;
    // QSerialPort opens a name that contains a '/' as the path it is.
    info.m_portName = path;
    info.m_systemLocation = path;
    info.m_description = description;
    return info;
}

} // namespace vesk::halvane
