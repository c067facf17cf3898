/*
 * Keeps the built-in presets in one table of list text and factory, and a row's position is the
 * index callers use. Every accessor checks the index against the table size, and an index outside
 * it gives empty text or no profile. profile calls the factory each time, so each call builds a
 * new profile.
 */
#include "sdr/SweepPresets.h"

#include <iterator>

namespace vesk::halvane {

namespace {

struct Preset
{
    const char *listText;
    SweepProfile (*create)();
};

const Preset kPresets[] = {
    {"AM Broadcast (530-1700 kHz)", &SweepProfile::createAMBroadcast},
    {"FM Broadcast (88-108 MHz)", &SweepProfile::createFMBroadcast},
    {"VHF Low Band (30-88 MHz)", &SweepProfile::createVHFLow},
    {"Full Spectrum (AM+VHF+FM)", &SweepProfile::createFullSpectrum},
    {"AM + FM Broadcast (no VHF)", &SweepProfile::createAMFMBroadcast},
    {"Ghost Sweep (device-wide)", &SweepProfile::createGhostSweep},
};

// The header's kAmBroadcastIndex and kFmBroadcastIndex equal 0 and 1, so the first two rows must
// stay AM and then FM.
constexpr int kCount = int(std::size(kPresets));

bool inRange(int index)
{
    return index >= 0 && index < kCount;
}

} // namespace

int SweepPresets::count()
{
    return kCount;
}

QString SweepPresets::listText(int index)
{
    return inRange(index) ? QString::fromUtf8(kPresets[index].listText) : QString();
}

QStringList SweepPresets::listTexts()
{
    QStringList texts;
    for (const Preset &preset : kPresets)
        texts.append(QString::fromUtf8(preset.listText));
    return texts;
}

std::optional<SweepProfile> SweepPresets::profile(int index)
{
    if (!inRange(index))
        return std::nullopt;
    return kPresets[index].create();
}

} // namespace vesk::halvane
