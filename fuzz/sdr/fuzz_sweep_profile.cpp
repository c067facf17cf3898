// Profile files are outside input: whatever they hold, reading one and expanding its bands
// into a step list must finish quickly, in bounded memory, without undefined behaviour.
#include "sdr/StepExpansion.h"
#include "sdr/SweepProfile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vesk::halvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void expandAndCheck(const SweepProfile &profile, const TunerRange &range, std::size_t maxSteps)
{
    const StepExpansion expansion =
        StepExpansion::expand(profile.bands().constData(), std::size_t(profile.bandCount()), range, maxSteps);
    check(expansion.steps.size() <= maxSteps);
    check(expansion.steps.size() + expansion.skipped <= maxSteps);
    for (const FrequencyStep &step : expansion.steps) {
        check(std::isfinite(step.freqHz));
        if (range.clips())
            check(step.freqHz >= range.minFrequencyHz && step.freqHz <= range.maxFrequencyHz);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const SweepProfile profile = SweepProfile::fromJsonData(bytes, &error);
    if (!error.isEmpty())
        check(profile.bandCount() == 0 && profile.name() == QStringLiteral("Untitled"));

    // Counting saturates; the settings read from the file are in their sane ranges.
    (void)profile.totalSteps();
    (void)profile.estimatedCycleTimeMs();
    check(profile.dwellTimeMs() <= 60000);
    check(profile.audioSampleRate() >= 8000 && profile.audioSampleRate() <= 192000);
    check(profile.sdrSampleRate() >= 1000.0 && profile.sdrSampleRate() <= 250e6);
    check(std::isfinite(profile.gain()));

    // Without a tuner at the program's own bound, and clipped to the simulated receiver's
    // 24-1766 MHz at a small bound (the same code, more inputs per second).
    expandAndCheck(profile, TunerRange(), StepExpansion::kMaxSteps);
    expandAndCheck(profile, TunerRange{true, 24e6, 1766e6}, 4096);

    // What is written reads back the same.
    const SweepProfile again = SweepProfile::fromJson(profile.toJson());
    check(again.toJson() == profile.toJson());
    return 0;
}
