#pragma once

#include "common/CorrelatedEvent.h"
#include "common/EMFReading.h"
#include "common/EMFSpikeRule.h"
#include "common/InvestigationSession.h"
#include "common/MultiSensorAnomaly.h"
#include "common/SampleRateConverter.h"
#include "common/SensorReading.h"
#include "common/TranscriptionResult.h"
#include "common/VoiceDetectionEvent.h"
#include "session/JsonArrayText.h"
#include "session/WavFileWriter.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <vector>

class QFile;

namespace vesk::halvane {

// Writes one investigation into a session folder: session.json, the events.jsonl event log,
// the emf_timeline.csv EMF timeline, the continuous audio_sweep.wav, one WAV snippet per
// voice detection and the three summary files. The folder stays readable at every moment:
// lines and rows reach the disk as they come, and once a second the WAV sizes are patched
// and the summaries that changed are brought up to date, so a killed process or a pulled
// stick loses at most the last second. Correlated events and multi-sensor anomalies are
// event lines too, so that none is lost once their summary is full. Sensor readings are
// written at most once a second per sensor, the latest kept: a meter read ten times a second
// must not fill the event log with what emf_timeline.csv holds. Every anomalous reading has
// an "anomaly" line and every multi-sensor anomaly a line of its own.
class SessionRecorder : public QObject
{
    Q_OBJECT

public:
    // How often the sweep WAV's header is brought up to its data; summaries follow every
    // second time.
    static constexpr int kHeaderPatchIntervalMs = 500;
    // Readings of one sensor reach the event log as "sensor_reading" lines at most this often.
    static constexpr double kRoutineReadingIntervalSeconds = 1.0;
    // Sensors whose readings are paced; readings of any further sensor are written
    // as they come (there are a handful of sensors, this only bounds the bookkeeping).
    static constexpr int kMaxPacedSensors = 256;

    explicit SessionRecorder(QObject *parent = nullptr);
    ~SessionRecorder() override;

    // Records into `sessionDir`, or into `sessionDir` + "_2", "_3", … when that folder already
    // holds a session. A running recording is finished first.
    bool startRecording(const QString &sessionDir, const InvestigationSession &session);
    // Why the last startRecording returned false, as a sentence for the user; empty after a
    // start that worked. On the recorder's thread.
    QString lastStartError() const { return m_startError; }
    void stopRecording();
    // The name, location, investigators and note given once the recording runs (REC does not
    // wait for them), or after it ended: the recording's session.json says them from then on.
    // False when nothing was recorded yet.
    bool updateDetails(const InvestigationSession &details);

    // These three are safe from any thread: the window reads them while the recorder works
    // on a thread of its own.
    bool isRecording() const;
    // The folder actually recorded into (of the current or the last recording).
    QString sessionDirectory() const;
    // Event-line bytes, sweep WAV sample bytes and CSV-row bytes of this recording.
    quint64 bytesWritten() const { return m_bytesWritten; }

    // The capture-mode text written to session.json at the next start; a change while
    // recording is written to the event log as it happens.
    void setCaptureMode(const QString &mode);
    QString captureMode() const;
    // The meter's spike rule, recorded the same way.
    void setEmfSpikeRule(const EMFSpikeRule &rule);
    // The program version written to session.json at the next start.
    void setApplicationVersion(const QString &version) { m_appVersion = version; }
    QString applicationVersion() const { return m_appVersion; }

signals:
    // A file of the recording could not be written (disk full, medium gone); sent once per
    // recording and file, with a sentence for the user. Recording goes on.
    void writeFailed(const QString &message);
    // A summary file reached its bound and keeps no more entries; sent once per recording
    // and file, with a sentence that says where the later entries are.
    void summaryFull(const QString &message);
    // A recording started (with the session it was started with) or was finished.
    void recordingStarted(const vesk::halvane::InvestigationSession &session);
    void recordingStopped();

public slots:
    // Records of the sensor hub: a line per reading and per anomalous reading, and an
    // anomalies.json entry per multi-sensor anomaly.
    void onSensorReading(const vesk::halvane::SensorReading &reading);
    void onSensorAnomaly(const vesk::halvane::SensorReading &reading);
    void onMultiSensorAnomaly(const vesk::halvane::MultiSensorAnomaly &anomaly);
    void onAudioSamples(const std::vector<float> &samples, double freqHz, quint32 sampleRate);
    void onVoiceDetected(const vesk::halvane::VoiceDetectionEvent &event);
    void onTranscriptionReady(const vesk::halvane::TranscriptionResult &result);
    void onEMFReading(const vesk::halvane::EMFReading &reading);
    void onCorrelatedEvent(const vesk::halvane::CorrelatedEvent &event);
    // A network receiver's link was down from lostAtMs to backAtMs (milliseconds since the
    // epoch): a "receiver_gap" line, and silence in audio_sweep.wav for the time no audio came,
    // so that the file stays on the session's time axis.
    void onNetworkReceiverGap(qint64 lostAtMs, qint64 backAtMs);
    // The investigation of this recording started: session.json gets its attached devices.
    void onInvestigationStarted(const vesk::halvane::InvestigationSession &session);
    // The receiver sent nothing from sinceMs on, and again from untilMs (steady-clock
    // milliseconds, see ReceiverGapWatch): a "receiver_gap" line with both as session times,
    // written when the gap ends, or when the recording does inside it.
    void onReceiverStalled(qint64 sinceMs);
    void onReceiverResumed(qint64 sinceMs, qint64 untilMs, bool samplesReturned);
    // The EMF meter went away (reason: what the user was told) or came back: "meter_lost" and
    // "meter_back" lines, so that a gap in emf_timeline.csv has its cause in the event log.
    void onMeterLost(const QString &portName, const QString &reason);
    void onMeterBack(const QString &portName);

private slots:
    void onPersistTimer();

private:
    QString chooseFreeDirectory(const QString &sessionDir) const;
    void writeMetadata(const InvestigationSession &session);
    void saveMetadata();
    void finalizeWavFile();
    // `at` is the session time the line records; negative means now.
    void writeEventLine(QJsonObject object, double at = -1.0);
    void writeSensorReadingLine(const SensorReading &reading, double at);
    void writePendingReadings(bool all);
    QString saveAudioSnippet(const QVector<float> &samples, quint32 sampleRate, double timestamp);
    void appendAudio(const float *samples, std::size_t count);
    void saveSummaries(bool onlyChanged);
    void saveSummary(JsonArrayText &summary, const QString &name, bool onlyChanged);
    void noteSummaryFull(const JsonArrayText &summary, const QString &name);
    void writeSettingsLine();
    void reportWriteFailure(const QString &fileKey, const QString &fileName, const QString &error);
    double sessionTime() const;
    // The session time of a steady-clock millisecond, 0 for one before the recording.
    double sessionTimeOfSteadyMs(qint64 steadyMs) const;
    void writeReceiverGapLine(qint64 sinceMs, double end, bool samplesReturned);
    bool gapAlreadyMarked(double start) const;
    // Writes a field that other threads read; the recorder's own thread reads it unlocked.
    template <typename Value>
    void setState(Value *field, const Value &value);

    QString m_sessionDir;
    QString m_startError;
    QString m_captureMode = QStringLiteral("Standalone");
    EMFSpikeRule m_emfSpikeRule;
    QString m_appVersion = QStringLiteral("1.0.0");
    bool m_recording = false;
    // The start of a receiver gap not yet ended (steady-clock ms), or -1.
    qint64 m_receiverGapSinceMs = -1;
    double m_lastGapEnd = -1.0; // session time of the last gap line's end, -1 when none
    static constexpr double kGapMergeSeconds = 1.0;
    // Guards writes of m_recording, m_sessionDir and m_captureMode, and other threads' reads.
    mutable QMutex m_stateMutex;
    quint64 m_bytesWritten = 0;
    std::unique_ptr<QFile> m_eventLog;
    std::unique_ptr<WavFileWriter> m_sweepWav;
    std::unique_ptr<QFile> m_emfTimeline;
    JsonArrayText m_anomalies;
    JsonArrayText m_transcriptions;
    JsonArrayText m_correlatedEvents;
    // Correlated events by number: their summary entry and when they were first announced.
    // Bounded with the summary, whose entries it indexes.
    struct CorrelatedEntry
    {
        int index = 0;
        double sessionTime = 0.0;
    };
    QHash<quint64, CorrelatedEntry> m_correlatedEntries;
    quint32 m_wavSampleRate = 16000;
    quint32 m_snippetCount = 0;
    SampleRateConverter m_resampler; // blocks whose rate differs from the WAV header's
    QElapsedTimer m_sessionClock;   // one monotonic time axis for every line and row
    QTimer m_persistTimer;
    int m_persistTicks = 0;
    QSet<QString> m_failedFiles;    // reported once per recording
    QSet<QString> m_fullSummaries;  // summaries that reached their bound, warned once
    QJsonObject m_metadata;         // session.json as last written

    // Per sensor: when its last reading line was written, and the latest reading held back
    // since, with the session time it arrived at.
    struct PacedReadings
    {
        double lastWritten = -1e300;
        bool hasPending = false;
        SensorReading pending;
        double pendingAt = 0.0;
    };
    QHash<QUuid, PacedReadings> m_pacedReadings;
};

} // namespace vesk::halvane
