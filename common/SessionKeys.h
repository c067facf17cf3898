#pragma once

// The names inside a session folder, typed once: its files, the keys of session.json, of
// the events.jsonl lines and of the summary files, and the values of "type" and "source".
// The recorder writes them and the review reads them back from here, so the two cannot
// drift apart.

#include <QString>

namespace vesk::halvane::sessionfiles {

// Files and folders of a session folder.
inline constexpr QLatin1String kSessionJson{"session.json"};
inline constexpr QLatin1String kEventLog{"events.jsonl"};
inline constexpr QLatin1String kTimeline{"emf_timeline.csv"};
inline constexpr QLatin1String kSweepWav{"audio_sweep.wav"};
inline constexpr QLatin1String kSnippetFolder{"audio_snippets"};
// %1 the snippet's number in the recording, %2 the detection's time.
inline constexpr QLatin1String kSnippetFileName{"snippet_%1_%2.wav"};
inline constexpr QLatin1String kAnomalies{"anomalies.json"};
inline constexpr QLatin1String kTranscriptions{"transcriptions.json"};
inline constexpr QLatin1String kCorrelatedEvents{"correlated_events.json"};

// The first row of emf_timeline.csv; older recordings lack the last column.
inline constexpr QLatin1String kTimelineHeader{"timestamp,emf_milligauss,ef_vm,rf_mw_cm2,is_spike,session_time"};

// session.json.
inline constexpr QLatin1String kAppVersion{"app_version"};
inline constexpr QLatin1String kCaptureMode{"capture_mode"}; // also in "settings_changed" lines
inline constexpr QLatin1String kConnectedDevices{"connected_devices"};
inline constexpr QLatin1String kEmfThresholdMg{"emf_threshold_mg"};     // also in "settings_changed"
inline constexpr QLatin1String kEmfThresholdMode{"emf_threshold_mode"}; // also in "settings_changed"
inline constexpr QLatin1String kLocation{"location"};
inline constexpr QLatin1String kName{"name"};
inline constexpr QLatin1String kPlatform{"platform"};
inline constexpr QLatin1String kSessionId{"session_id"};
inline constexpr QLatin1String kStartTime{"start_time"};

// Keys every events.jsonl line has.
inline constexpr QLatin1String kType{"type"};
inline constexpr QLatin1String kSessionTime{"session_time"};
inline constexpr QLatin1String kTimestamp{"timestamp"}; // also in every summary entry

// The values of "type".
inline constexpr QLatin1String kVoiceDetectedType{"voice_detected"};
inline constexpr QLatin1String kTranscriptionType{"transcription"};
inline constexpr QLatin1String kCorrelatedEventType{"correlated_event"};
inline constexpr QLatin1String kSensorReadingType{"sensor_reading"};
inline constexpr QLatin1String kAnomalyType{"anomaly"};
inline constexpr QLatin1String kMultiSensorAnomalyType{"multi_sensor_anomaly"};
inline constexpr QLatin1String kSettingsChangedType{"settings_changed"};
inline constexpr QLatin1String kReceiverGapType{"receiver_gap"};

// "voice_detected" lines.
inline constexpr QLatin1String kConfidence{"confidence"};
inline constexpr QLatin1String kEnergyDb{"energy_db"};
inline constexpr QLatin1String kFrequencyHz{"frequency_hz"}; // also in transcriptions
inline constexpr QLatin1String kSnippetFile{"snippet_file"};
inline constexpr QLatin1String kSpectralFlatness{"spectral_flatness"};
inline constexpr QLatin1String kZcr{"zcr"};
inline constexpr QLatin1String kDuration{"duration"}; // seconds of voice in the episode

// Transcriptions: "transcription" lines and transcriptions.json entries.
inline constexpr QLatin1String kSource{"source"};
inline constexpr QLatin1String kText{"text"};
inline constexpr QLatin1String kLanguage{"language"};
inline constexpr QLatin1String kProcessingTimeMs{"processing_time_ms"};
inline constexpr QLatin1String kVadConfidence{"vad_confidence"};
inline constexpr QLatin1String kWhisperProbability{"whisper_probability"};
// The values of "source".
inline constexpr QLatin1String kInvestigatorSource{"investigator"};
inline constexpr QLatin1String kRadioSweepSource{"radio_sweep"};

// Correlated events: "correlated_event" lines and correlated_events.json entries.
inline constexpr QLatin1String kCorrelationScore{"correlation_score"};
inline constexpr QLatin1String kEmfMilligauss{"emf_milligauss"};
inline constexpr QLatin1String kHasTranscription{"has_transcription"};
inline constexpr QLatin1String kTimeDeltaMs{"time_delta_ms"};
inline constexpr QLatin1String kTranscriptionText{"transcription_text"};
inline constexpr QLatin1String kVoiceConfidence{"voice_confidence"};
inline constexpr QLatin1String kVoiceFrequencyHz{"voice_frequency_hz"};
inline constexpr QLatin1String kEventNumber{"event_number"}; // event lines only

// Sensor records: their event lines and anomalies.json entries.
inline constexpr QLatin1String kAnomalyScore{"anomaly_score"};
inline constexpr QLatin1String kCategory{"category"};
inline constexpr QLatin1String kData{"data"};
inline constexpr QLatin1String kSensorId{"sensor_id"};
inline constexpr QLatin1String kWallClock{"wall_clock"};
inline constexpr QLatin1String kAggregateScore{"aggregate_score"};
inline constexpr QLatin1String kReadings{"readings"};
inline constexpr QLatin1String kSensorCount{"sensor_count"};
inline constexpr QLatin1String kSummary{"summary"};

// "receiver_gap" lines: session times (seconds) of the start and the end of a time without
// samples from the receiver.
inline constexpr QLatin1String kGapStart{"start"};
inline constexpr QLatin1String kGapEnd{"end"};

} // namespace vesk::halvane::sessionfiles
