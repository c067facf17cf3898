#pragma once

#include <QMetaType>

#include <algorithm>

namespace vesk::halvane {

// A stretch of a recorded session chosen for a closer listen, in seconds on the session axis.
// Empty unless it ends after it starts.
struct ReviewSelection
{
    double startSec = 0.0;
    double endSec = 0.0;

    bool isEmpty() const { return !(endSec > startSec); }
    double lengthSec() const { return isEmpty() ? 0.0 : endSec - startSec; }

    // The stretch between two moments given in either order, as a drag gives them.
    static ReviewSelection between(double a, double b) { return {std::min(a, b), std::max(a, b)}; }

    friend bool operator==(const ReviewSelection &a, const ReviewSelection &b)
    {
        return a.startSec == b.startSec && a.endSec == b.endSec;
    }
    friend bool operator!=(const ReviewSelection &a, const ReviewSelection &b) { return !(a == b); }
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::ReviewSelection)
