#pragma once

#include "sdr/SdrDeviceInfo.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vesk::halvane {

// How the samples cross the network from a SoapySDR server: CS8 and CS16 carry a quarter and
// half the bytes of CF32 (2.4 MS/s is 19.2 MB/s as CF32, 9.6 as CS16, 4.8 as CS8); the client
// converts them back to CF32. Native lets the server pick the receiver's own format.
enum class WireFormat : std::uint8_t { Native, CS8, CS16, CF32 };

QString wireFormatName(WireFormat format);
std::optional<WireFormat> wireFormatFromName(const QString &name);

// A receiver the investigator added by address (see ReceiverAddress), with the stream settings
// chosen for it. Receivers reached through SoapySDR's network layer ("driver=remote") are network
// receivers: they get the wire format and socket buffer below, and the sweep reopens them when
// the link is lost.
struct AddedReceiver
{
    static constexpr int kMaxWindowKiB = 64 * 1024;

    QString label;            // what the device list shows, e.g. "Simulated Receiver @ 10.0.0.5"
    SdrDeviceInfo::Args args; // the device arguments, checked by ReceiverAddress
    WireFormat format = WireFormat::CS16;
    int windowKiB = 0;        // the stream's socket buffer; 0 keeps SoapyRemote's own

    bool isRemote() const;
    // SoapyRemote's stream arguments for these settings (none for other drivers).
    SdrDeviceInfo::Args streamArgs() const;
    // What enumeration would have given, ready to open.
    SdrDeviceInfo deviceInfo() const;
};

} // namespace vesk::halvane
