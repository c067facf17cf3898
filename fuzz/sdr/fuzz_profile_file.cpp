// The investigator's own profile files are outside input read with the strict reader:
// whatever a file holds, it is refused with a reason or gives a profile that passes every
// check, can be expanded within its bound, and writes back to a file that reads the same.
#include "sdr/StepExpansion.h"
#include "sdr/StepLockouts.h"
#include "sdr/StepTable.h"
#include "sdr/StepWalk.h"
#include "sdr/SweepProfileReader.h"

#include <QByteArray>
#include <QJsonDocument>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString problem;
    const std::optional<SweepProfile> profile = SweepProfileReader::read(bytes, &problem);
    if (!profile) {
        check(!problem.isEmpty());
        return 0;
    }
    check(problem.isEmpty());
    check(SweepProfileReader::problems(*profile).isEmpty());
    check(profile->lockouts().size() <= SweepProfile::kMaxLockouts);

    // Expanded at a small bound (the same code, more inputs per second), lock-outs removed,
    // and walked for a few cycles in the profile's order: every visit inside the list.
    StepExpansion expansion =
        StepExpansion::expand(profile->bands().constData(), std::size_t(profile->bandCount()), TunerRange(), 4096);
    StepLockouts::remove(expansion.steps, profile->lockouts().constData(), std::size_t(profile->lockouts().size()));
    for (const FrequencyStep &step : expansion.steps)
        check(std::isfinite(step.freqHz) && !profile->isLockedOut(step.freqHz));
    // Held steps move by frequency and a new list finds its steps by frequency: every answer
    // inside the list, and every step found again.
    const StepTable table(expansion.steps);
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        check(table.neighbourInFrequency(i, 1) < table.size());
        check(table.neighbourInFrequency(i, -3) < table.size());
        const std::optional<std::uint32_t> found = table.find(table[i].freqHz);
        check(found && StepLockouts::matches(table[*found].freqHz, table[i].freqHz));
    }
    StepWalk walk;
    walk.reset(std::uint32_t(expansion.steps.size()), profile->order(), 1, size % 2 == 1);
    for (std::size_t i = 0; i < 3 * expansion.steps.size() + 3; ++i) {
        check(expansion.steps.empty() || walk.current() < expansion.steps.size());
        walk.advance();
    }

    // What is written reads back the same.
    QString again;
    const std::optional<SweepProfile> reread =
        SweepProfileReader::read(QJsonDocument(profile->toJson()).toJson(), &again);
    check(reread.has_value() && reread->toJson() == profile->toJson());
    return 0;
}
