#pragma once

namespace vesk::halvane {

// A stretch of a recorded session chosen in the review, in seconds on the session's axis.
struct ReviewSelection
{
    double startSec = 0;
    double endSec = 0;

    bool isEmpty() const { return !(endSec > startSec); }
    double lengthSec() const { return isEmpty() ? 0.0 : endSec - startSec; }
};

} // namespace vesk::halvane
