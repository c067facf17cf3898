#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace vesk::halvane {

// How each cycle walks the step list. The step list itself stays in band order (or in the
// one fixed shuffle of a randomized profile); the order only chooses the visiting sequence.
enum class SweepOrder : std::uint8_t {
    Forward = 0,
    Reverse = 1,
    BackAndForth = 2, // turns at each end without visiting the end step twice in a row
    Random = 3,       // a new shuffle every cycle
};

// The key written into profile files ("forward", "reverse", "back_and_forth", "random").
QString sweepOrderKey(SweepOrder order);
std::optional<SweepOrder> sweepOrderFromKey(const QString &key);
// What the window shows: "Forward", "Reverse", "Back and forth", "Random".
QString sweepOrderText(SweepOrder order);

} // namespace vesk::halvane
