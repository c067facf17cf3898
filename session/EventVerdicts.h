#pragma once

#include "common/RecordedSession.h"
#include "session/ReviewAnnotation.h"

#include <optional>
#include <vector>

namespace vesk::halvane {

// How an event's kind is named in annotations.jsonl ("voice", "emf_spike", …).
QString eventKindKey(RecordedEventKind kind);

// The verdict each event of `session` carries, by event index: the last annotation that
// marks it (the log is append-only, so a changed mind is a later line). Events are found by
// kind and time, so the match does not depend on any table's order.
std::vector<std::optional<Verdict>> latestVerdicts(const RecordedSession &session,
                                                   const std::vector<ReviewAnnotation> &annotations);

} // namespace vesk::halvane
