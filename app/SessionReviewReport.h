#pragma once

#include "session/RecordedSession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vesk::halvane {

// The short summary of a session and its shareable HTML report. The report is one
// self-contained, well-formed file: the plot is embedded as a PNG data URI and every text
// that came from the session folder is escaped.
class SessionReviewReport
{
public:
    static constexpr int kMaxCorrelatedLines = 20;
    // How far from a correlated event a transcription still belongs to it.
    static constexpr double kTranscriptionReachSeconds = 5.0;

    // Plain-text lines: name and start, duration, counts by kind, strongest spike, and the
    // correlated events with what was heard.
    static QStringList summaryLines(const RecordedSession &session);
    // The transcription that goes with event `index`: its own text, else the nearest
    // transcription within reach.
    static QString transcriptionFor(const RecordedSession &session, std::size_t index);
    static QString html(const RecordedSession &session, const QByteArray &plotPng);
};

} // namespace vesk::halvane
