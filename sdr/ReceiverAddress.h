#pragma once

#include "sdr/SdrDeviceInfo.h"

#include <QString>

#include <optional>

namespace vesk::halvane {

// What the investigator types to reach a receiver that enumeration cannot see: a host with an
// optional port for a SoapySDR server ("mast.local", "192.168.1.20:55132", "[fe80::1]:1234"),
// or SoapySDR device arguments for any driver ("driver=rtltcp,rtltcp=10.0.0.5:1234").
// The text is outside input: it is checked whole and only ever handed to SoapySDR as a key/value
// map, never to a shell or a command line.
class ReceiverAddress
{
public:
    static constexpr int kDefaultPort = 55132; // SoapySDRServer's own
    static constexpr int kMaxTextLength = 512;
    static constexpr int kMaxArguments = 16;

    // The device arguments the text names, or nothing with *problem set to a sentence for the
    // user. A host becomes driver=remote, remote=tcp://host:port.
    static std::optional<SdrDeviceInfo::Args> parse(const QString &text, QString *problem);

    // A host name, IPv4 address or bracketed IPv6 address with an optional port: the host
    // (brackets kept for IPv6) and the port in *host and *port.
    static bool parseHostPort(const QString &text, QString *host, int *port, QString *problem);

    // The arguments as SoapySDR writes them ("key=value, ..." without spaces), keys sorted.
    static QString toText(const SdrDeviceInfo::Args &args);
    // True when the arguments reach the receiver through SoapySDR's network layer.
    static bool isRemote(const SdrDeviceInfo::Args &args);
};

} // namespace vesk::halvane
