#pragma once

#include "common/RecordedSession.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vesk::halvane {

// One line of events.jsonl as the review needs it. A pure function of the line's bytes:
// no file access, no state, so it can be fuzzed and measured on its own.
struct EventLine
{
    // False for the kinds of line a review shows no marker for (sensor readings, anomalous
    // readings of one sensor, changed settings).
    bool isMarker = true;
    RecordedEventKind kind = RecordedEventKind::Voice;
    bool hasSessionTime = false;
    double sessionTime = 0.0; // "session_time", valid when hasSessionTime
    bool hasTimestamp = false;
    double timestamp = 0.0;   // "timestamp" on the producer's own clock
    double frequencyHz = 0.0;
    double score = 0.0;       // "confidence" of a voice line, "correlation_score" of a correlated one,
                              // "aggregate_score" of a multi-sensor anomaly
    QString text;             // "text" of a transcription, "transcription_text" of a correlated line,
                              // "summary" of a multi-sensor anomaly
    QString snippetFile;      // "snippet_file" as written (relative to the session folder)
    // "event_number" of a correlated line: the first announcement of an event and its
    // re-announcement with a late transcription share it. 0 when absent.
    quint64 eventNumber = 0;
};

// The largest time the review accepts on any clock: about four months. Beyond it a value
// is damage, not a recording, and would stretch the time axis to nothing.
inline constexpr double kLargestSessionSeconds = 1e7;

// Parses one line (without its newline). Empty when the line is damaged: not a JSON object,
// no "type" string, a known key of the wrong JSON type, a time that is negative, not finite
// or too large, or neither "session_time" nor "timestamp". A line of an unknown type is
// damaged too; "sensor_reading", "anomaly" and "settings_changed" lines parse with isMarker
// false.
std::optional<EventLine> parseEventLine(QByteArrayView line);

} // namespace vesk::halvane
