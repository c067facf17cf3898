#pragma once

// The anomaly-score rules of the concrete sensors, each a pure function from a measurement
// and its recent past to a score in 0 … 1. They share one shape: a change as large as the
// rule's reference change scores exactly the default anomaly threshold (0.7), the score
// grows in proportion to the change and stops at 1. A quantity without a recent past yet
// (NaN) scores 0: a sensor is not surprised by its first value.

namespace vesk::halvane::anomalyscore {

// The room's field rising by this much above its recent median is an anomaly: the meter
// reader's default spike threshold.
inline constexpr double kEmfReferenceRiseMilligauss = 5.0;
// A count of Wi-Fi networks or Bluetooth devices changing by its recent median is an
// anomaly, but never by fewer than this many (one phone walking by is no event).
inline constexpr double kWirelessCountFloor = 3.0;
// The strongest signal moving by this much is an anomaly.
inline constexpr double kWirelessReferenceDb = 15.0;
// The light level doubling or halving against its recent median is an anomaly.
inline constexpr double kLightReferenceOctaves = 1.0;
// Darkness: a level this close to zero counts as this much, so a sensor reading 0 and then
// 1 lux is no sudden change.
inline constexpr double kLightFloor = 1.0;
// The heading swinging this far from its recent mean is an anomaly.
inline constexpr double kCompassReferenceDegrees = 30.0;

// The common shape: 0.7 × change / reference, clamped to 0 … 1. A change that is not a
// number, or a reference that is not positive, scores 0.
float proportionalScore(double change, double reference);

// EMF Meter: the rise of the field above the median of the recent readings; a fall scores 0.
float emfMeterScore(double milligauss, double medianMilligauss);

// Radio voice detector and investigator's microphone: the detector's confidence, clamped to
// 0 … 1 (not a number scores 0). The detector announces nothing below its own threshold
// (0.5), so only a confident voice reaches 0.7.
float voiceScore(float confidence);

// One snapshot of the wireless environment as the score sees it; NaN where the snapshot
// could not measure (no scan, radio off, nothing heard for a strongest signal).
struct WirelessMeasure
{
    double wifiNetworks;
    double wifiStrongestDbm;
    double bleDevices;
    double bleStrongestDbm;
};

// Wireless environment: the largest of the four jumps against their recent medians. A
// count's jump is |count − median| against max(median, kWirelessCountFloor); a strongest
// signal's is |dBm − median| against kWirelessReferenceDb.
float wirelessScore(const WirelessMeasure &now, const WirelessMeasure &median);

// Ambient light: how many octaves the level lies from the recent median, both raised to at
// least kLightFloor; brighter and darker alike.
float lightScore(double level, double medianLevel);

// Compass: the angle between the heading and the recent mean heading (0 … 180 degrees,
// across north as well).
float compassScore(double headingDegrees, double meanHeadingDegrees);

} // namespace vesk::halvane::anomalyscore
