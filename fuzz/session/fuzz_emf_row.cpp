// Feeds one emf_timeline.csv row to the row parser. Input: the row's bytes.
#include "session/EmfRowParser.h"
#include "session/EventLineParser.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vesk::halvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool timeInRange(double t)
{
    return std::isfinite(t) && t >= 0.0 && t <= kLargestSessionSeconds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view row(reinterpret_cast<const char *>(data), size);
    const std::optional<EmfRow> parsed = parseEmfRow(row);
    if (!parsed)
        return 0;
    check(timeInRange(parsed->timestamp));
    check(std::isfinite(parsed->milligauss));
    check(!parsed->hasSessionTime || timeInRange(parsed->sessionTime));
    // A row of five or six fields: four or five commas, no line end inside.
    check(row.find('\n') == std::string_view::npos);
    return 0;
}
