#pragma once

// A generated session folder in the recorder's format, for tests and benchmarks that need a
// session of a given size quickly: session.json, emf_timeline.csv, events.jsonl, snippet WAVs,
// transcriptions.json, correlated_events.json and an empty audio_sweep.wav.
#include <QString>

namespace vesk::halvane::test {

// What a generated folder holds, for the assertions of its reader.
struct SyntheticSessionCounts
{
    int emfRows = 0;
    int spikes = 0;        // every 100th EMF row, starting with the 50th
    int voice = 0;         // even-numbered event lines
    int transcriptions = 0; // odd-numbered event lines
    int snippets = 0;      // the first voice lines name a snippet file that exists
    int correlated = 0;    // one per 20 event lines; each listed twice, once with its text
    double durationSeconds = 0.0;
};

// EMF rows come every 0.1 s of session time from 0; the meter's clock runs 5 s ahead of the
// session axis and the voice detector's at 0.9 of its pace. `events` lines are spread evenly over the
// rows' span. Returns false when a file cannot be written.
bool writeSyntheticSession(const QString &dir, int emfRows, int events, int snippets,
                           SyntheticSessionCounts *counts = nullptr);

} // namespace vesk::halvane::test
