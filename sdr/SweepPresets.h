#pragma once

#include "sdr/SweepProfile.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::halvane {

// The built-in sweep presets in the order the window lists them, each with its list text
// and its factory: the one place that pairs a list position with a profile.
class SweepPresets
{
public:
    static constexpr int kAmBroadcastIndex = 0;
    static constexpr int kFmBroadcastIndex = 1;

    static int count();
    // The list text, e.g. "FM Broadcast (88-108 MHz)"; empty for an index out of range.
    static QString listText(int index);
    static QStringList listTexts();
    // A new profile from the preset's factory; none for an index out of range.
    static std::optional<SweepProfile> profile(int index);
};

} // namespace vesk::halvane
