#pragma once

#include "tools/simsdr/SimIdentity.h"

#include <SoapySDR/Types.hpp>

namespace SoapySDR {
class Device;
}

namespace vesk::halvane::simsdr {

// The driver's entry points for SoapySDR's registry. The environment variable
// VESK_SIM_RECEIVER_ARGS, read on every call, adds its key/value pairs to each enumerated
// device and serves as defaults for make(), so a test can shape what a program finds and
// opens without touching the program.
class SimEnumerator {
public:
    static constexpr const char* kEnvironmentVariable = "VESK_SIM_RECEIVER_ARGS";
    static constexpr const char* kLabel = identity::kLabel;

    static SoapySDR::KwargsList find(const SoapySDR::Kwargs& args);
    static SoapySDR::Device* make(const SoapySDR::Kwargs& args);
};

} // namespace vesk::halvane::simsdr
