#pragma once

#include <QString>

namespace vesk::halvane::sessionfiles {

// The files of a session folder, as the recorder writes them and the readers expect them.
inline const QString kSessionJson = QStringLiteral("session.json");
inline const QString kEventLog = QStringLiteral("events.jsonl");
inline const QString kTimeline = QStringLiteral("emf_timeline.csv");
inline const QString kSweepWav = QStringLiteral("audio_sweep.wav");
inline const QString kSnippetFolder = QStringLiteral("audio_snippets");
inline const QString kAnomalies = QStringLiteral("anomalies.json");
inline const QString kTranscriptions = QStringLiteral("transcriptions.json");
inline const QString kCorrelatedEvents = QStringLiteral("correlated_events.json");

} // namespace vesk::halvane::sessionfiles
