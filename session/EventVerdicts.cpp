/*
 * Names event kinds as annotations store them and maps each event of a session to its newest
 * verdict. latestVerdicts binary-searches the time-sorted events for each event annotation and
 * matches them by time, within a tolerance, and by kind key. Later annotations overwrite earlier
 * ones in the result.
 */
#include "session/EventVerdicts.h"

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

namespace {
// Times are written with full precision; this only absorbs a decimal round trip.
constexpr double kSameMoment = 1e-6;
} // namespace

QString eventKindKey(RecordedEventKind kind)
{
    switch (kind) {
    case RecordedEventKind::Voice: return QStringLiteral("voice");
    case RecordedEventKind::Transcription: return QStringLiteral("transcription");
    case RecordedEventKind::EmfSpike: return QStringLiteral("emf_spike");
    case RecordedEventKind::Correlated: return QStringLiteral("correlated");
    case RecordedEventKind::MultiSensor: return QStringLiteral("multi_sensor");
    }
    return QString();
}

std::vector<std::optional<Verdict>> latestVerdicts(const RecordedSession &session,
                                                   const std::vector<ReviewAnnotation> &annotations)
{
    std::vector<std::optional<Verdict>> out(session.events.size());
    const auto &events = session.events;
    for (const ReviewAnnotation &annotation : annotations) {
        if (!annotation.marksEvent())
            continue;
        // Events are sorted by time: only those at the annotation's moment are looked at.
        auto it = std::lower_bound(events.begin(), events.end(), annotation.eventTime - kSameMoment,
                                   [](const RecordedEvent &e, double t) { return e.sessionTime < t; });
        // With kSameMoment at 1e-6, an annotation at 12.5 s looks at events from 12.499999 to
        // 12.500001 s. Only the first event of the matching kind in that window takes the verdict,
        // so a second event of the same kind at that moment stays unmarked.
        for (; it != events.end() && it->sessionTime <= annotation.eventTime + kSameMoment; ++it) {
            if (eventKindKey(it->kind) == annotation.eventKind) {
                out[std::size_t(it - events.begin())] = annotation.verdict;
                break;
            }
        }
    }
    return out;
}

} // namespace vesk::halvane
