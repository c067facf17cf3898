/*
 * Maps wire formats to and from their names, and turns an AddedReceiver into what opening a device
 * needs. deviceInfo starts from SdrDeviceInfo::fromArgs on the stored arguments, then fills in the
 * shown name, the driver, the stream arguments and the network flag. streamArgs gives arguments
 * only when ReceiverAddress reports the receiver as remote.
 */
#include "sdr/AddedReceiver.h"

#include "sdr/ReceiverAddress.h"

namespace vesk::halvane {

QString wireFormatName(WireFormat format)
{
    switch (format) {
    case WireFormat::Native:
        return QStringLiteral("native");
    case WireFormat::CS8:
        return QStringLiteral("CS8");
    case WireFormat::CS16:
        return QStringLiteral("CS16");
    case WireFormat::CF32:
        return QStringLiteral("CF32");
    }
    // Reached only by a value outside the four enumerators, which is then named CS16.
    return QStringLiteral("CS16");
}

std::optional<WireFormat> wireFormatFromName(const QString &name)
{
    // The match ignores case, so "cs8" gives CS8. An unknown name gives nullopt and the caller
    // picks the default.
    for (WireFormat format : {WireFormat::Native, WireFormat::CS8, WireFormat::CS16, WireFormat::CF32}) {
        if (name.compare(wireFormatName(format), Qt::CaseInsensitive) == 0)
            return format;
    }
    return std::nullopt;
}

bool AddedReceiver::isRemote() const
{
    return ReceiverAddress::isRemote(args);
}

SdrDeviceInfo::Args AddedReceiver::streamArgs() const
{
    SdrDeviceInfo::Args stream;
    if (!isRemote())
        return stream;
    // Native sends no format key, leaving the choice to the server.
    if (format != WireFormat::Native)
        stream["remote:format"] = wireFormatName(format).toStdString();
    if (windowKiB > 0)
        stream["remote:window"] = std::to_string(static_cast<long long>(windowKiB) * 1024);
    return stream;
}

SdrDeviceInfo AddedReceiver::deviceInfo() const
{
    SdrDeviceInfo info = SdrDeviceInfo::fromArgs(args);
    info.name = label.isEmpty() ? ReceiverAddress::toText(args) : label;
    // When the arguments give no driver, the entry is shown as a remote receiver.
    if (info.driver.isEmpty())
        info.driver = QStringLiteral("remote");
    info.streamArgs = streamArgs();
    info.network = isRemote();
    return info;
}

} // namespace vesk::halvane
