#pragma once

// What the simulated receiver calls itself, for the module and for tests that check what a
// program found or opened. Plain constants: tests include this without SoapySDR's headers.
namespace vesk::halvane::simsdr::identity {

inline constexpr const char *kLabel = "Simulated Receiver"; // enumeration "label" and "product"
inline constexpr const char *kDriverKey = "vesksim";
inline constexpr const char *kHardwareKey = "SIM-R820T";
inline constexpr const char *kTunerName = "SIM-R820T (simulated)";
inline constexpr const char *kFirstSerial = "SIM00000001"; // serials count up from here
inline constexpr double kMinFrequencyHz = 24e6;           // default tuner range
inline constexpr double kMaxFrequencyHz = 1766e6;

} // namespace vesk::halvane::simsdr::identity
