/*
 * Maps the order list's index to a profile's order and randomized flag and back. Indexes 0 to 3
 * stand for the orders by their enum value, and 4 stands for a forward order with the randomized
 * flag set.
 */
#include "app/OrderChoice.h"

#include "sdr/SweepProfile.h"

namespace vesk::halvane {

namespace {
// This is the index just after the four orders that texts lists.
constexpr int kShuffledOnce = 4;
}

QStringList OrderChoice::texts()
{
    return {sweepOrderText(SweepOrder::Forward), sweepOrderText(SweepOrder::Reverse),
            sweepOrderText(SweepOrder::BackAndForth), sweepOrderText(SweepOrder::Random),
            QStringLiteral("Shuffled once")};
}

int OrderChoice::of(const SweepProfile &profile)
{
    // Only a randomized forward profile reads as "Shuffled once"; a randomized profile in another
    // order shows that order.
    if (profile.isRandomized() && profile.order() == SweepOrder::Forward)
        return kShuffledOnce;
    return static_cast<int>(profile.order());
}

void OrderChoice::apply(int choice, SweepProfile &profile)
{
    if (choice == kShuffledOnce) {
        profile.setOrder(SweepOrder::Forward);
        profile.setRandomized(true);
    } else if (choice >= 0 && choice < kShuffledOnce) {
        profile.setOrder(static_cast<SweepOrder>(choice));
        profile.setRandomized(false);
    }
}

} // namespace vesk::halvane
