/*
 * Checks one CSV row of EMF readings field by field and fills an EmfRow only when every field
 * passes. The fields are views into the row itself, so no text is copied. The ef and rf columns
 * are checked but not kept.
 */
#include "session/EmfRowParser.h"

#include "session/EventLineParser.h"

#include <charconv>
#include <cmath>

namespace vesk::halvane {

namespace {

// The whole field must be a finite decimal number.
bool parseNumber(std::string_view field, double &out)
{
    if (field.empty())
        return false;
    const char *end = field.data() + field.size();
    // General format takes fixed or exponent notation; ptr == end refuses trailing text such as
    // "3.2mG", and isfinite refuses the "inf" and "nan" that from_chars accepts.
    const auto [ptr, ec] = std::from_chars(field.data(), end, out, std::chars_format::general);
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

bool parseTime(std::string_view field, double &out)
{
    return parseNumber(field, out) && out >= 0.0 && out <= kLargestSessionSeconds;
}

// An optional field: empty, or a number.
bool optionalNumberValid(std::string_view field)
{
    double ignored = 0.0;
    return field.empty() || parseNumber(field, ignored);
}

} // namespace

std::optional<EmfRow> parseEmfRow(std::string_view row)
{
    if (!row.empty() && row.back() == '\r')
        row.remove_suffix(1);
    std::string_view fields[6];
    std::size_t count = 0;
    while (true) {
        // The check comes before the split, so a row with a seventh field is refused without
        // writing past the six slots.
        if (count == 6)
            return std::nullopt; // a seventh field
        const std::size_t comma = row.find(',');
        fields[count++] = row.substr(0, comma);
        if (comma == std::string_view::npos)
            break;
        row.remove_prefix(comma + 1);
    }
    if (count != 5 && count != 6)
        return std::nullopt;

    EmfRow out;
    if (!parseTime(fields[0], out.timestamp) || !parseNumber(fields[1], out.milligauss)
        || !(out.milligauss >= 0.0 && out.milligauss <= kLargestMilligauss) || !optionalNumberValid(fields[2])
        || !optionalNumberValid(fields[3]))
        return std::nullopt;
    if (fields[4] == "1")
        out.isSpike = true;
    else if (fields[4] != "0")
        return std::nullopt;
    if (count == 6) {
        if (!parseTime(fields[5], out.sessionTime))
            return std::nullopt;
        out.hasSessionTime = true;
    }
    return out;
}

} // namespace vesk::halvane
