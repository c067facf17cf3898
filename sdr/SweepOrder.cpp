/*
 * Pairs each sweep order with its profile-file key and its window text in one table, so the three
 * stay together in a single row. Each lookup scans the table in order. An order that is not in the
 * table falls back to the first row. A key that matches no row exactly, case included, gives no
 * order.
 */
#include "sdr/SweepOrder.h"

#include <iterator>

namespace vesk::halvane {

namespace {

struct OrderNames
{
    SweepOrder order;
    const char *key;
    const char *text;
};

const OrderNames kNames[] = {
    {SweepOrder::Forward, "forward", "Forward"},
    {SweepOrder::Reverse, "reverse", "Reverse"},
    {SweepOrder::BackAndForth, "back_and_forth", "Back and forth"},
    {SweepOrder::Random, "random", "Random"},
};

} // namespace

QString sweepOrderKey(SweepOrder order)
{
    for (const OrderNames &n : kNames)
        if (n.order == order)
            return QString::fromLatin1(n.key);
    // Any order value outside the table gets the Forward row's key.
    return QString::fromLatin1(kNames[0].key);
}

std::optional<SweepOrder> sweepOrderFromKey(const QString &key)
{
    for (const OrderNames &n : kNames)
        if (key == QLatin1String(n.key))
            return n.order;
    return std::nullopt;
}

QString sweepOrderText(SweepOrder order)
{
    for (const OrderNames &n : kNames)
        if (n.order == order)
            return QString::fromLatin1(n.text);
    return QString::fromLatin1(kNames[0].text);
}

} // namespace vesk::halvane
