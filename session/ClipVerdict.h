#pragma once

#include "common/ReviewSelection.h"
#include "session/ReviewAnnotation.h"

#include <QJsonValue>

#include <vector>

namespace vesk::halvane {

// The verdict a clip of `span` carries: the newest one given to a stretch that overlaps it or
// to an event inside it; null when there is none.
QJsonValue clipVerdict(const std::vector<ReviewAnnotation> &annotations, const ReviewSelection &span);

} // namespace vesk::halvane
