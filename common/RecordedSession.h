#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace vesk::halvane {

// One row of emf_timeline.csv, placed on the session's time axis.
struct RecordedEmfSample
{
    double sessionTime = 0.0; // seconds since the recording started
    double milligauss = 0.0;
    bool isSpike = false;
};

enum class RecordedEventKind : quint8 {
    Voice,         // "voice_detected" lines of events.jsonl
    Transcription, // "transcription" lines
    EmfSpike,      // rows of emf_timeline.csv marked as spikes
    Correlated,    // entries of correlated_events.json (and "correlated_event" lines, if any)
    MultiSensor,   // "multi_sensor_anomaly" lines: anomalous readings of several sensors at once
};

// How many kinds there are, for tables indexed by kind.
inline constexpr std::size_t kRecordedEventKindCount = 5;

// One marker of the review: what happened, when on the session axis, and what belongs to it.
struct RecordedEvent
{
    RecordedEventKind kind = RecordedEventKind::Voice;
    double sessionTime = 0.0;
    QDateTime wallClock;      // invalid when the record carries none
    double frequencyHz = 0.0; // 0 when the record carries none
    double score = 0.0;       // confidence (voice), Whisper's probability (transcription, 0 when
                              // unknown), correlation score, field strength in mG (spike),
                              // aggregate score (multi-sensor)
    QString text;             // transcription text, the multi-sensor summary, empty when none
    QString snippetPath;      // absolute path of the WAV snippet inside the folder, or empty
};

// Everything a review shows of one session folder. Events are sorted by sessionTime, EMF
// samples likewise. `skipped` names, one short phrase each, what the loader left out.
struct RecordedSession
{
    QString directory;        // canonical absolute path of the folder
    QJsonObject metadata;     // session.json as read (empty object when unreadable)
    QString name;             // "name" of session.json
    QDateTime startTime;      // "start_time" of session.json
    double durationSeconds = 0.0;
    QString sweepWavPath;     // absolute path of audio_sweep.wav, empty when absent
    std::vector<RecordedEmfSample> emf;
    std::vector<RecordedEvent> events;
    QStringList skipped;

    // One line for the user, e.g. "Skipped 3 damaged lines of events.jsonl, 1 snippet
    // outside the session folder."; empty when nothing was skipped.
    QString skippedSummary() const;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::RecordedSession)
