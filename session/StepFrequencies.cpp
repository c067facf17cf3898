/*
 * Reduces a recorded session's events to the step frequencies they carry. stepMarks keeps every
 * event whose frequency is finite and above zero, in the order the events are stored.
 * stepFrequenciesIn finds the events inside a selection by binary search, keeps their frequencies,
 * sorts them and merges near duplicates.
 */
#include "session/StepFrequencies.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

std::vector<StepMark> stepMarks(const RecordedSession &session)
{
    std::vector<StepMark> marks;
    for (const RecordedEvent &event : session.events) {
        if (std::isfinite(event.frequencyHz) && event.frequencyHz > 0.0)
            marks.push_back({event.sessionTime, event.frequencyHz});
    }
    return marks;
}

std::vector<double> stepFrequenciesIn(const RecordedSession &session, const ReviewSelection &selection)
{
    std::vector<double> found;
    if (selection.isEmpty())
        return found;
    // The binary search relies on session.events being ordered by sessionTime; it lands on the
    // first event at or after startSec.
    const auto first = std::lower_bound(session.events.begin(), session.events.end(), selection.startSec,
                                        [](const RecordedEvent &e, double t) { return e.sessionTime < t; });
    for (auto it = first; it != session.events.end() && it->sessionTime <= selection.endSec; ++it) {
        if (std::isfinite(it->frequencyHz) && it->frequencyHz > 0.0)
            found.push_back(it->frequencyHz);
    }
    std::sort(found.begin(), found.end());
    // Neighbours less than 1 Hz apart collapse to the lower one, so 100.0, 100.4 and 250.0 become
    // 100.0 and 250.0.
    found.erase(std::unique(found.begin(), found.end(), [](double a, double b) { return std::abs(a - b) < 1.0; }),
                found.end());
    return found;
}

} // namespace vesk::halvane
