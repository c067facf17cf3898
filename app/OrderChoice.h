#pragma once

#include <QStringList>

namespace vesk::halvane {

class SweepProfile;

// The sweep orders as the window and the profile editor offer them: the four orders, and the
// one fixed shuffle a randomized profile (Ghost Sweep) has always had.
struct OrderChoice
{
    static QStringList texts(); // "Forward", "Reverse", "Back and forth", "Random", "Shuffled once"
    static int of(const SweepProfile &profile);
    static void apply(int choice, SweepProfile &profile);
};

} // namespace vesk::halvane
