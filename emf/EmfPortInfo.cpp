/*
 * Builds EmfPortInfo values in two ways: from a system port listing, copying its fields and
 * deciding once whether the port looks like the meter, or from a bare path that carries only its
 * name, location, description and a candidate flag given by the caller.
 */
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
    , m_meterCandidate(matchesMeterRules(m_description, m_manufacturer,
                                         m_hasVendorIdentifier ? m_vendorIdentifier : quint16(0)))
{
}

EmfPortInfo EmfPortInfo::fromPath(const QString &path, const QString &description, bool meterCandidate)
{
    // Default-constructed, so the ids stay 0 and their has-flags false.
    EmfPortInfo info;
    // QSerialPort opens a name that contains a '/' as the path it is.
    info.m_portName = path;
    info.m_systemLocation = path;
    info.m_description = description;
    info.m_meterCandidate = meterCandidate;
    return info;
}

bool EmfPortInfo::matchesMeterRules(const QString &description, const QString &manufacturer, quint16 vendorId)
{
    const auto has = [](const QString &text, const char *word) {
        return text.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    return has(description, "gq") || has(manufacturer, "gq") || has(description, "emf") || has(description, "ch340")
           || has(description, "usb serial") || vendorId == 0x1A86 || vendorId == 0x10C4;
}

} // namespace vesk::halvane
