#pragma once

#include <QMetaType>
#include <QString>
#include <map>
#include <string>

namespace vesk::halvane {

// One receiver found by enumeration.
struct SdrDeviceInfo
{
    // SoapySDR's own key/value map, kept byte for byte so that opening passes it back unchanged.
    using Args = std::map<std::string, std::string>;

    QString name;   // "label", else "product", else "Unknown SDR Device"
    QString driver; // empty when the driver reported none
    QString serial; // empty when the driver reported none
    Args args;
    // Arguments for the stream rather than the device (SoapyRemote's wire format and buffer).
    Args streamArgs;
    // Reached over the network: its link can drop and come back, and the sweep reopens it.
    bool network = false;

    // Names a receiver from the key/value map SoapySDR reported for it.
    static SdrDeviceInfo fromArgs(const Args &args);
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::SdrDeviceInfo)
