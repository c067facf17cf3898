/*
 * Implements SoapySDR's find and make hooks for the simulated driver. Both lay the caller's
 * arguments over the pairs from the environment variable, so an explicit argument wins. find lists
 * receivers with serials from SIM00000001 up to the "devices" count (default 1, at most 99),
 * filtered by the caller's serial, and copies the merged pairs into each result. make checks the
 * driver and serial again, parses the merged arguments into a SimConfig, then either simulates a
 * creation fault or returns a new SimReceiverDevice.
 */
#include "tools/simsdr/SimEnumerator.h"

#include "tools/simsdr/SimConfig.h"
#include "tools/simsdr/SimReceiverDevice.h"

#include <SoapySDR/Logger.hpp>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vesk::halvane::simsdr {

namespace {

constexpr long kMaxDevices = 99;

// Process-wide and only ever incremented; it is atomic so that concurrent find calls each get a
// distinct number.
std::atomic<unsigned long> nullAttempts{0};

SoapySDR::Kwargs environmentArgs()
{
    const char* text = std::getenv(SimEnumerator::kEnvironmentVariable);
    // An unset variable gives no defaults.
    return text ? SoapySDR::KwargsFromString(text) : SoapySDR::Kwargs();
}

// Environment defaults first, explicit arguments on top.
SoapySDR::Kwargs mergedWithEnvironment(const SoapySDR::Kwargs& args)
{
    SoapySDR::Kwargs merged = environmentArgs();
    for (const auto& [key, value] : args)
        merged[key] = value;
    return merged;
}

bool isSet(const SoapySDR::Kwargs& args, const char* key)
{
    const auto it = args.find(key);
    return it != args.end() && (it->second == "1" || it->second == "true" || it->second == "yes");
}

// devices=0 is allowed: find then lists nothing and make throws. Text such as "3x" or "" is
// refused, and an overflowing count, clamped by strtol to LONG_MAX, fails the range test.
long deviceCount(const SoapySDR::Kwargs& args)
{
    const auto it = args.find("devices");
    if (it == args.end())
        return 1;
    char* end = nullptr;
    const long count = std::strtol(it->second.c_str(), &end, 10);
    if (it->second.empty() || *end != '\0' || count < 0 || count > kMaxDevices)
        throw std::invalid_argument("vesksim: invalid devices=\"" + it->second + "\": expected 0 to 99");
    return count;
}

std::string serialOf(long index)
{
    return identity::serial(index);
}

} // namespace

SoapySDR::KwargsList SimEnumerator::find(const SoapySDR::Kwargs& args)
{
    // A call that names no driver still enumerates the simulator; only a different driver name
    // excludes it.
    const auto driver = args.find("driver");
    if (driver != args.end() && driver->second != SimReceiverDevice::kDriverKey)
        return {};

    const SoapySDR::Kwargs merged = mergedWithEnvironment(args);
    // The filter reads the caller's arguments, not the merged ones, so a serial set in the
    // environment does not narrow find.
    const auto wantedSerial = args.find("serial");
    const long count = deviceCount(merged);

    SoapySDR::KwargsList devices;
    for (long index = 1; index <= count; ++index) {
        const std::string serial = serialOf(index);
        if (wantedSerial != args.end() && wantedSerial->second != serial)
            continue;
        SoapySDR::Kwargs device{{"label", kLabel},
                                {"product", kLabel},
                                {"driver", SimReceiverDevice::kDriverKey},
                                {"serial", serial}};
        // Extra pairs travel back to make() with the enumerated arguments.
        for (const auto& [key, value] : merged)
            if (key != "driver" && key != "serial")
                device[key] = value;
        // no_label and no_product let a test present a device that lacks these keys.
        if (isSet(merged, "no_label"))
            device.erase("label");
        if (isSet(merged, "no_product"))
            device.erase("product");
        // SoapySDR caches a driver's null result under the enumerated arguments and then
        // answers every later make() with them by "device deletion in-progress". Fresh
        // arguments on each enumeration keep the null fault repeatable.
        const auto makeFault = merged.find("fail_make");
        if (makeFault != merged.end() && makeFault->second == "null")
            device["null_attempt"] = std::to_string(++nullAttempts);
        devices.push_back(device);
    }
    return devices;
}

SoapySDR::Device* SimEnumerator::make(const SoapySDR::Kwargs& args)
{
    // Unlike find, make also takes a serial from the environment.
    const SoapySDR::Kwargs merged = mergedWithEnvironment(args);

    // SoapySDR calls a driver even when its enumeration matched nothing.
    const auto driver = merged.find("driver");
    const auto serial = merged.find("serial");
    if (driver != merged.end() && driver->second != SimReceiverDevice::kDriverKey)
        throw std::runtime_error("vesksim: these arguments name the driver \"" + driver->second + "\"");
    // The arguments must name this driver or a serial; otherwise make refuses them.
    if (driver == merged.end() && serial == merged.end())
        throw std::runtime_error("vesksim: these arguments name no simulated receiver");

    const long count = deviceCount(merged);
    std::string chosen;
    // The first matching index wins. With no serial this is SIM00000001; with devices=3 and
    // serial=SIM00000002 it is index 2.
    for (long index = 1; index <= count && chosen.empty(); ++index)
        if (serial == merged.end() || serial->second == serialOf(index))
            chosen = serialOf(index);
    if (chosen.empty())
        throw std::runtime_error("vesksim: no simulated receiver with serial \""
                                 + (serial == merged.end() ? std::string() : serial->second) + "\" is attached");

    // Parsing happens only after a receiver is chosen, and it may throw invalid_argument.
    // Enumeration keys such as label, devices and null_attempt are ignored by fromArgs.
    SimConfig config = SimConfig::fromArgs(merged);
    if (config.makeFault == SimConfig::MakeFault::Throw)
        throw std::runtime_error("vesksim: simulated device creation failure");
    if (config.makeFault == SimConfig::MakeFault::Null)
        return nullptr;

    SoapySDR::logf(SOAPY_SDR_DEBUG, "vesksim: opened %s %s", kLabel, chosen.c_str());
    return new SimReceiverDevice(chosen, std::move(config));
}

} // namespace vesk::halvane::simsdr
