#pragma once

#include "common/RecordedSession.h"
#include "session/ReviewAnnotation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vesk::halvane {

// The short summary of a session and its shareable HTML report. The report is one
// self-contained, well-formed file: the plot is embedded as a PNG data URI and every text
// that came from the session folder is escaped and isolated, so that neither markup nor
// bidirectional controls in it can change what is around it.
class SessionReviewReport
{
public:
    static constexpr int kMaxCorrelatedLines = 20;
    static constexpr int kMaxMultiSensorLines = 20;
    // How far from a correlated event a transcription still belongs to it.
    static constexpr double kTranscriptionReachSeconds = 5.0;

    // Plain-text lines: name and start, duration, counts by kind, strongest spike, the
    // correlated events with what was heard, and the multi-sensor anomalies with their summary.
    static QStringList summaryLines(const RecordedSession &session);
    // The transcription that goes with event `index`: its own text, else the nearest
    // transcription within reach.
    static QString transcriptionFor(const RecordedSession &session, std::size_t index);
    // Called now and then while the report is written, with how far it has got (0–100);
    // returning false stops the writing.
    using Progress = std::function<bool(int percent)>;
    // Takes the next piece of the report's UTF-8 bytes; false when it could not be written.
    using Sink = std::function<bool(const QByteArray &bytes)>;
    // Streams the report to `sink` in pieces, so that a session of a million events costs
    // no more than a piece of memory beyond the session itself. False when a write failed
    // or `progress` asked to stop.
    // The investigator's `verdicts` appear in the event table's Verdict column (an event's
    // last one) and in a list of their own, each with what was heard and the note.
    static bool write(const Sink &sink, const RecordedSession &session, const QByteArray &plotPng,
                      const Progress &progress = {}, const std::vector<ReviewAnnotation> &verdicts = {});
};

} // namespace vesk::halvane
