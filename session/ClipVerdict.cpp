/*
 * Picks the verdict a clip carries from the review's annotations and turns it into the JSON object
 * the clip's sidecar holds. A single pass keeps the last matching annotation, so the vector's
 * order decides which verdict wins.
 */
#include "session/ClipVerdict.h"

#include <QJsonObject>

namespace vesk::halvane {

QJsonValue clipVerdict(const std::vector<ReviewAnnotation> &annotations, const ReviewSelection &span)
{
    const ReviewAnnotation *newest = nullptr;
    for (const ReviewAnnotation &a : annotations) {
        // An event annotation counts only when its moment lies in the span, ends included; a
        // stretch counts on any overlap, so a stretch of 5–10 s touches a span of 10–20 s and
        // counts.
        const bool inside = a.marksEvent() ? a.eventTime >= span.startSec && a.eventTime <= span.endSec
                                           : a.startSec <= span.endSec && a.endSec >= span.startSec;
        // The file is appended to in order: a later line is a later verdict.
        if (inside)
            newest = &a;
    }
    if (!newest)
        return QJsonValue::Null;
    QJsonObject verdict{{QStringLiteral("class"), verdictLetter(newest->verdict)},
                        {QStringLiteral("name"), verdictName(newest->verdict)},
                        {QStringLiteral("start_sec"), newest->startSec},
                        {QStringLiteral("end_sec"), newest->endSec},
                        {QStringLiteral("heard"), newest->heard},
                        {QStringLiteral("note"), newest->note},
                        {QStringLiteral("written"), newest->written.toString(Qt::ISODateWithMs)}};
    // Only event annotations get event_kind and event_time; stretch verdicts leave these keys out
    // instead of writing nulls.
    if (newest->marksEvent()) {
        verdict.insert(QStringLiteral("event_kind"), newest->eventKind);
        verdict.insert(QStringLiteral("event_time"), newest->eventTime);
    }
    return verdict;
}

} // namespace vesk::halvane
