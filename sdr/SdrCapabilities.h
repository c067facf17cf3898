#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace vesk::halvane {

// What the probe of an open receiver found (receive direction, channel 0).
struct SdrCapabilities
{
    bool valid = false; // true only when the whole probe finished
    QString driverKey;
    QString hardwareKey;
    QString tunerName; // empty when the hardware info names no tuner
    // Span of all reported ranges; gaps between ranges are not represented.
    double minFrequencyHz = 0.0;
    double maxFrequencyHz = 0.0;
    double minSampleRate = 0.0;
    double maxSampleRate = 0.0;
    double minGainDb = 0.0;
    double maxGainDb = 0.0;
    QStringList gainElements;
    QStringList antennas;
    bool hasAutoGain = false;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::SdrCapabilities)
