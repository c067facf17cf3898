#include "sdr/SdrDeviceInfo.h"

namespace vesk::halvane {

namespace {

QString valueOf(const SdrDeviceInfo::Args &args, const char *key)
{
    const auto it = args.find(key);
    return it == args.end() ? QString() : QString::fromStdString(it->second);
}

} // namespace

SdrDeviceInfo SdrDeviceInfo::fromArgs(const Args &args)
{
    SdrDeviceInfo info;
    info.args = args;
    // A label that is present but empty still wins over the product: the driver chose it.
    if (args.count("label") != 0)
        info.name = valueOf(args, "label");
    else if (args.count("product") != 0)
        info.name = valueOf(args, "product");
    else
        info.name = QStringLiteral("Unknown SDR Device");
    info.driver = valueOf(args, "driver");
    info.serial = valueOf(args, "serial");
    return info;
}

} // namespace vesk::halvane
