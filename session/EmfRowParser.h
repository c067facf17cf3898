#pragma once

#include <optional>
#include <string_view>

namespace vesk::halvane {

// One row of emf_timeline.csv: "timestamp,emf_milligauss,ef_vm,rf_mw_cm2,is_spike" and, in
// recordings that carry it, ",session_time". Pure: plain C++, no allocation.
struct EmfRow
{
    double timestamp = 0.0; // seconds since the meter connection
    double milligauss = 0.0;
    bool isSpike = false;
    bool hasSessionTime = false;
    double sessionTime = 0.0;
};

// A reading above this is no meter's: a million milligauss is a tenth of a tesla. Refusing it
// keeps a plot's axis and a summary's numbers finite and readable.
inline constexpr double kLargestMilligauss = 1e6;

// Parses one row (without its line end; a trailing '\r' is allowed). Empty when the row is
// damaged: a wrong number of fields, a number that does not parse whole or is not finite, a
// negative or huge time, a reading below 0 or above kLargestMilligauss, a spike flag other
// than "0" or "1". The header row is damaged too.
std::optional<EmfRow> parseEmfRow(std::string_view row);

} // namespace vesk::halvane
