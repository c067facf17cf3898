#pragma once

// Scoring of a voice detector's events against the corpus's labels, kept apart from how the
// audio reached the detector (directly, or through the receiver chain), so that every way
// of feeding is scored alike.

#include <QString>
#include <QStringList>

#include <vector>

namespace vesk::halvane::voicecorpus {

inline constexpr int kFmPresetSteps = 101;

// One visit of a sweep step carrying a programme.
struct VisitOutcome
{
    QString className;
    bool speech = false; // the programme is speech
    bool onAir = false;  // speech was on air during the visit
    int dwellMs = 0;
    int events = 0;      // events announced for this visit
};

struct VisitRow
{
    QString className;
    int dwellMs = 0;
    int visits = 0;
    int flagged = 0;
    int events = 0;
    double shareFlagged() const { return visits ? double(flagged) / visits : 0.0; }
    double eventsPerFlagged() const { return flagged ? double(events) / flagged : 0.0; }
    // With this programme on one step of the FM preset's sweep.
    double requestsPerMinute() const;
    double flaggedPer10Minutes() const;
};

// Rows per class and dwell; speech classes count only visits with speech on air (their
// off-air visits go to a row of their own).
std::vector<VisitRow> visitRows(const std::vector<VisitOutcome> &outcomes);
QStringList formatVisitRows(const std::vector<VisitRow> &rows);

// False visits in 10 minutes of the FM preset's sweep at one dwell, with every non-speech
// programme on one step of its own and every other step empty.
double falseVisitsPer10Minutes(const std::vector<VisitRow> &rows, int dwellMs, int emptyStepsClassRows);

// An utterance (a question) and an event, as spans of seconds on the audio clock.
struct Span
{
    double start = 0.0;
    double end = 0.0;
};

struct UtteranceScore
{
    int spoken = 0;
    int foundOnce = 0; // one event each
    int missed = 0;
    int split = 0;     // two or more events
    int merged = 0;    // events spanning two or more questions
    int stray = 0;     // events over no question
};
UtteranceScore scoreUtterances(const std::vector<Span> &questions, const std::vector<Span> &events);

} // namespace vesk::halvane::voicecorpus
