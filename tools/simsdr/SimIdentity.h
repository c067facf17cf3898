#pragma once

#include <string>

// What the simulated receiver calls itself, for the module and for tests that check what a
// program found or opened. Plain constants: tests include this without SoapySDR's headers.
namespace vesk::halvane::simsdr::identity {

inline constexpr const char *kLabel = "Simulated Receiver"; // enumeration "label" and "product"
inline constexpr const char *kDriverKey = "vesksim";
inline constexpr const char *kHardwareKey = "SIM-R820T";
inline constexpr const char *kTunerName = "SIM-R820T (simulated)";
inline constexpr const char *kFirstSerial = "SIM00000001"; // serial(1)
inline constexpr double kMinFrequencyHz = 24e6;           // default tuner range
inline constexpr double kMaxFrequencyHz = 1766e6;

// The serial of the index-th receiver (from 1): SIM00000001, SIM00000002, ...
inline std::string serial(long index)
{
    const std::string digits = std::to_string(index);
    return "SIM" + std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
}

} // namespace vesk::halvane::simsdr::identity
