#pragma once

#include "common/RecordedSession.h"
#include "common/ReviewSelection.h"

#include <vector>

namespace vesk::halvane {

// Where the receiver was tuned, as far as a recorded session tells: the events that carry a
// step frequency (voice detections, transcriptions of the sweep) mark the step heard then.
struct StepMark
{
    double sessionTime = 0.0;
    double frequencyHz = 0.0;
};

// Every event with a frequency, in session time order.
std::vector<StepMark> stepMarks(const RecordedSession &session);

// The distinct step frequencies heard inside `selection` (ends included), ascending. Two
// frequencies within 1 Hz count as one step.
std::vector<double> stepFrequenciesIn(const RecordedSession &session, const ReviewSelection &selection);

} // namespace vesk::halvane
