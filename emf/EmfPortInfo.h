#pragma once

#include <QList>
#include <QMetaType>
#include <QSerialPortInfo>
#include <QString>

namespace vesk::halvane {

// One candidate port for the EMF meter. Mostly a copy of what QSerialPortInfo lists, but
// it can also name a port the system listing cannot show (a pseudo-terminal, a symlink):
// QSerialPortInfo cannot be built for such a path. Offers the same accessors, so callers
// read it as they would read QSerialPortInfo. It also tells whether the port looks like
// the meter: only such a port may be written to without the user choosing it.
class EmfPortInfo
{
public:
    EmfPortInfo() = default;
    explicit EmfPortInfo(const QSerialPortInfo &info);
    // A port known only by its path; its description says where the path came from.
    static EmfPortInfo fromPath(const QString &path, const QString &description, bool meterCandidate = false);

    // The meter's USB serial adapters: a description or manufacturer naming GQ, a
    // description naming EMF, CH340 or "USB serial", or the vendor ids 0x1A86 and 0x10C4
    // (0 when the vendor is unknown). Letter case does not matter.
    static bool matchesMeterRules(const QString &description, const QString &manufacturer, quint16 vendorId);

    // True for a port that matches the meter rules or that the user named for the meter;
    // false for a port listed only because no such port exists.
    bool isMeterCandidate() const { return m_meterCandidate; }

    QString portName() const { return m_portName; }
    QString systemLocation() const { return m_systemLocation; }
    QString description() const { return m_description; }
    QString manufacturer() const { return m_manufacturer; }
    QString serialNumber() const { return m_serialNumber; }
    quint16 vendorIdentifier() const { return m_vendorIdentifier; }
    quint16 productIdentifier() const { return m_productIdentifier; }
    bool hasVendorIdentifier() const { return m_hasVendorIdentifier; }
    bool hasProductIdentifier() const { return m_hasProductIdentifier; }
    bool isNull() const { return m_portName.isEmpty(); }

private:
    QString m_portName;
    QString m_systemLocation;
    QString m_description;
    QString m_manufacturer;
    QString m_serialNumber;
    quint16 m_vendorIdentifier = 0;
    quint16 m_productIdentifier = 0;
    bool m_hasVendorIdentifier = false;
    bool m_hasProductIdentifier = false;
    bool m_meterCandidate = false;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::EmfPortInfo)
