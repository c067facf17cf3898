/*
 * Records one session into a folder: session.json metadata, events.jsonl with one JSON line per
 * event, an EMF timeline CSV, a sweep WAV, a WAV per voice snippet, and three JSON summary arrays.
 * startRecording picks a free folder, opens the files and starts a persist timer. Every slot fed
 * by the engine returns at once unless recording, and stopRecording ends the WAV, closes the logs
 * and saves the summaries. On its ticks the timer patches the WAV sizes, flushes the logs, writes
 * held-back sensor readings and rewrites the summaries that changed. Write failures are reported
 * once per file and recording goes on; the recording flag, folder and capture mode are written
 * through setState under m_stateMutex, which the three getters also take.
 */
#include "session/SessionRecorder.h"

#include "common/SessionKeys.h"
#include "common/SteadyClock.h"
#include "session/AtomicFile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::halvane {

namespace {

using namespace sessionfiles;

// How many "_N" folders are tried before a start gives up.
constexpr int kMaxFolderSuffix = 9999;

// A folder holds a session as soon as any of the recorder's own files is in it.
bool holdsSession(const QString &dir)
{
    // The snippet folder is not in this list, so a folder holding only snippets still counts as
    // free.
    for (QLatin1String name : {kSessionJson, kEventLog, kSweepWav, kTimeline, kAnomalies,
                               kTranscriptions, kCorrelatedEvents}) {
        if (QFileInfo::exists(dir + QLatin1Char('/') + name))
            return true;
    }
    return false;
}

QString sourceName(VoiceSource source)
{
    // Every source other than Investigator is written as the radio sweep.
    return source == VoiceSource::Investigator ? kInvestigatorSource : kRadioSweepSource;
}

// The keys a sensor reading has in event lines and in anomalies.json entries.
QJsonObject sensorReadingObject(const SensorReading &reading)
{
    // Shared by sensor reading lines, anomaly lines and the readings of anomalies.json entries, so
    // all of them have the same keys.
    QJsonObject object;
    object.insert(kAnomalyScore, double(reading.anomalyScore));
    object.insert(kCategory, int(reading.category));
    object.insert(kData, reading.data);
    object.insert(kSensorId, reading.sensorId.toString(QUuid::WithBraces));
    return object;
}

// The keys a correlated event has in correlated_events.json and in its event line.
QJsonObject correlatedEventObject(const CorrelatedEvent &event)
{
    // Used both for the summary entry and for the event line, which then gets its number, session
    // time and type added by onCorrelatedEvent.
    QJsonObject entry;
    entry.insert(kCorrelationScore, double(event.correlationScore));
    entry.insert(kEmfMilligauss, event.emfReading.emfMilligauss);
    entry.insert(kHasTranscription, event.hasTranscription);
    entry.insert(kTimeDeltaMs, event.timeDeltaMs);
    entry.insert(kTimestamp, event.timestamp);
    // An event without a transcription has no text key at all, rather than an empty one.
    if (event.hasTranscription)
        entry.insert(kTranscriptionText, event.transcription.text);
    entry.insert(kVoiceConfidence, double(event.voiceEvent.confidence));
    entry.insert(kVoiceFrequencyHz, event.voiceEvent.freqHz);
    return entry;
}

// What the later entries of a full summary still have, and where.
QString whereLaterEntriesGo(const QString &name)
{
    // Chosen by file name; any other name is taken to be the anomalies summary.
    if (name == kTranscriptions)
        return QStringLiteral("later transcriptions are in events.jsonl, without their Whisper probability and timing");
    if (name == kCorrelatedEvents)
        return QStringLiteral("later correlated events are in events.jsonl");
    return QStringLiteral("later multi-sensor anomalies are in events.jsonl");
}

QString optionalNumber(double value, int decimals)
{
    // NaN gives an empty field, so a reading without EF and RF values yields a row such as
    // 1.0000,0.500,,,0,2.000.
    return std::isnan(value) ? QString() : QString::number(value, 'f', decimals);
}

// Writes `bytes` to a file that only grows at its end. A short write is cut back off, so
// the next line or row starts on a line of its own; `error` then says why.
bool appendWhole(QFile &file, const QByteArray &bytes, QString &error)
{
    // The size before the write is the length that a failed write is cut back to.
    const qint64 before = file.size();
    if (writeFully(file, bytes))
        return true;
    error = file.errorString(); // before the resize, which would replace it
    // Cut only when part of the bytes landed: a 100-byte file that took 40 of 60 bytes is 140
    // bytes long and is resized to 100.
    if (file.size() > before)
        file.resize(before);
    return false;
}

} // namespace

SessionRecorder::SessionRecorder(QObject *parent)
    : QObject(parent)
    , m_persistTimer(this)
{
    // Registered by name so that these types can be carried by queued signal connections.
    qRegisterMetaType<InvestigationSession>("vesk::halvane::InvestigationSession");
    qRegisterMetaType<InvestigationState>("vesk::halvane::InvestigationState");
    qRegisterMetaType<VoiceDetectionEvent>("vesk::halvane::VoiceDetectionEvent");
    qRegisterMetaType<TranscriptionResult>("vesk::halvane::TranscriptionResult");
    qRegisterMetaType<EMFReading>("vesk::halvane::EMFReading");
    qRegisterMetaType<CorrelatedEvent>("vesk::halvane::CorrelatedEvent");
    qRegisterMetaType<SensorReading>("vesk::halvane::SensorReading");
    qRegisterMetaType<MultiSensorAnomaly>("vesk::halvane::MultiSensorAnomaly");
    // Precise, and twice a second: a killed recording loses less than its last second of
    // audio even when the timer fires late on a busy machine.
    m_persistTimer.setTimerType(Qt::PreciseTimer);
    m_persistTimer.setInterval(kHeaderPatchIntervalMs);
    connect(&m_persistTimer, &QTimer::timeout, this, &SessionRecorder::onPersistTimer);
}

SessionRecorder::~SessionRecorder()
{
    // Ends a recording still running, so its WAV is finished and its files are closed.
    if (m_recording)
        stopRecording();
}

bool SessionRecorder::isRecording() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_recording;
}

QString SessionRecorder::sessionDirectory() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_sessionDir;
}

QString SessionRecorder::captureMode() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_captureMode;
}

template <typename Value>
void SessionRecorder::setState(Value *field, const Value &value)
{
    // Every write to the fields the getters read goes through here, under the same mutex.
    QMutexLocker lock(&m_stateMutex);
    *field = value;
}

QString SessionRecorder::chooseFreeDirectory(const QString &sessionDir) const
{
    // Without a trailing separator, so that the suffix names a sibling, not a subfolder.
    const QString base = QDir::cleanPath(sessionDir);
    // A folder that exists but holds none of the recorder's files is used as it is.
    if (!holdsSession(base))
        return base;
    // For a base of /x/s that holds a session, /x/s_2, /x/s_3 and so on are tried, up to
    // /x/s_9999.
    for (int suffix = 2; suffix <= kMaxFolderSuffix; ++suffix) {
        const QString candidate = base + QLatin1Char('_') + QString::number(suffix);
        if (!holdsSession(candidate))
            return candidate;
    }
    // An empty path tells startRecording that every name is taken.
    return QString();
}

namespace {

// Why a folder cannot be made, from the nearest part of its path that exists.
QString whyNoFolder(const QString &path)
{
    // Walks up to the nearest part of the path that exists: for /a/b/c where only /a exists, /a is
    // examined; the loop also stops at the root or where a path is its own parent.
    QFileInfo part(path);
    while (!part.exists() && !part.isRoot() && part.absolutePath() != part.absoluteFilePath())
        part = QFileInfo(part.absolutePath());
    const QString where = QDir::toNativeSeparators(part.absoluteFilePath());
    // Not even the root of the path exists.
    if (!part.exists())
        return QStringLiteral("no part of the path exists");
    if (!part.isDir())
        return QStringLiteral("%1 is a file, not a folder").arg(where);
    if (!part.isWritable())
        return QStringLiteral("%1 cannot be written").arg(where);
    // The nearest existing part is a writable folder, so no reason can be seen from here.
    return QStringLiteral("the system refused it");
}

} // namespace

bool SessionRecorder::startRecording(const QString &sessionDir, const InvestigationSession &session)
{
    // Replacing the open files would leave the running recording unfinished.
    if (m_recording)
        stopRecording();

    // m_metadata is emptied so that, after a failed start, updateDetails refuses instead of
    // patching the previous recording's metadata.
    m_startError.clear();
    m_metadata = QJsonObject();
    const QString dir = chooseFreeDirectory(sessionDir);
    // On failure the requested path stands in the state, so the error log below has a folder to
    // name.
    setState(&m_sessionDir, dir.isEmpty() ? sessionDir : dir);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        qCritical().noquote() << "SessionRecorder: We could not create session directory:" << m_sessionDir;
        m_startError = dir.isEmpty()
            ? QStringLiteral("We could not start recording: every folder name for %1 is taken.")
                  .arg(QDir::toNativeSeparators(sessionDir))
            : QStringLiteral("We could not start recording: the folder %1 cannot be made (%2).")
                  .arg(QDir::toNativeSeparators(dir), whyNoFolder(dir));
        return false;
    }
    // Its result is not checked; a snippet that cannot be written is reported when it is saved.
    QDir().mkpath(dir + QLatin1Char('/') + kSnippetFolder);
    // Emptied before writeMetadata, so that a failure to write this recording's session.json is
    // reported and not suppressed by an earlier report.
    m_failedFiles.clear();
    m_fullSummaries.clear();

    writeMetadata(session);

    m_eventLog = std::make_unique<QFile>(dir + QLatin1Char('/') + kEventLog);
    // Unbuffered: every line is on disk when write returns, and a failed write shows at once.
    if (!m_eventLog->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        qCritical().noquote() << "SessionRecorder: We could not open event log";
        m_startError = QStringLiteral("We could not start recording: the event log in %1 cannot be written (%2).")
                           .arg(QDir::toNativeSeparators(dir), m_eventLog->errorString());
        // A start failing here has m_recording still false, and neither the timeline nor the WAV
        // has been opened.
        return false;
    }

    m_emfTimeline = std::make_unique<QFile>(dir + QLatin1Char('/') + kTimeline);
    // NewOnly refuses a file already present; a timeline that cannot be opened is only logged, and
    // onEMFReading then writes nothing.
    if (m_emfTimeline->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        QString error;
        if (!appendWhole(*m_emfTimeline,
                         QByteArray(kTimelineHeader.data(), kTimelineHeader.size()) + '\n', error))
            reportWriteFailure(kTimeline, kTimeline, error);
    } else {
        qWarning().noquote() << "SessionRecorder: We could not open the EMF timeline CSV:"
                             << m_emfTimeline->errorString();
    }

    m_sweepWav = std::make_unique<WavFileWriter>();
    // Unlike the timeline, a WAV that cannot be opened fails the start, so the two logs opened
    // above are closed first.
    if (!m_sweepWav->open(dir + QLatin1Char('/') + kSweepWav, true)) {
        qCritical().noquote() << "SessionRecorder: We could not open the audio WAV file";
        m_startError = QStringLiteral("We could not start recording: the audio file in %1 cannot be written.")
                           .arg(QDir::toNativeSeparators(dir));
        m_eventLog->close();
        m_emfTimeline->close();
        return false;
    }

    // The previous recording's summaries, counters and pacing state are reset only once all three
    // files are open.
    m_anomalies.clear();
    m_transcriptions.clear();
    m_correlatedEvents.clear();
    m_correlatedEntries.clear();
    m_pacedReadings.clear();
    m_snippetCount = 0;
    m_bytesWritten = 0;
    m_resampler = SampleRateConverter();
    // sessionTime counts from this restart, and every session time written below is measured from
    // it.
    m_sessionClock.start();
    m_persistTicks = 0;
    // A negative end means no gap is marked yet, which gapAlreadyMarked checks for.
    m_lastGapEnd = -1.0;
    // Set before the summaries are saved and the timer starts, since onPersistTimer returns while
    // it is false.
    setState(&m_recording, true);
    // The folder is complete from the first second: empty summaries until something arrives.
    saveSummaries(false);
    m_persistTimer.start();
    qInfo().noquote() << "SessionRecorder: We started recording to" << dir;
    emit recordingStarted(session);
    return true;
}

void SessionRecorder::writeMetadata(const InvestigationSession &session)
{
    // Built from the investigation's details together with the recorder's own app version, capture
    // mode, spike rule and the platform name.
    QJsonObject meta;
    meta.insert(kAppVersion, m_appVersion);
    meta.insert(kCaptureMode, m_captureMode);
    meta.insert(kConnectedDevices, session.connectedDevices);
    meta.insert(kEmfThresholdMg, m_emfSpikeRule.thresholdMilligauss);
    meta.insert(kEmfThresholdMode, QLatin1String(EMFSpikeRule::modeKey(m_emfSpikeRule.mode)));
    meta.insert(kSweep, session.sweep);
    meta.insert(kLocation, session.location);
    meta.insert(kName, session.name);
    meta.insert(kInvestigators, QJsonArray::fromStringList(session.investigators));
    meta.insert(kNote, session.note);
    meta.insert(kPlatform, QSysInfo::prettyProductName());
    meta.insert(kSessionId, session.id.toString(QUuid::WithBraces));
    meta.insert(kStartTime, session.startTime.toString(Qt::ISODate));
    // Kept whole so that updateDetails and onInvestigationStarted can change a few keys and
    // rewrite the entire file.
    m_metadata = meta;
    saveMetadata();
}

bool SessionRecorder::updateDetails(const InvestigationSession &details)
{
    // Given after STOP REC, they still belong to the session just recorded.
    if (m_metadata.isEmpty() || m_sessionDir.isEmpty())
        return false;
    // Only these four keys are replaced; the others keep their values from the start.
    m_metadata.insert(kName, details.name);
    m_metadata.insert(kLocation, details.location);
    m_metadata.insert(kInvestigators, QJsonArray::fromStringList(details.investigators));
    m_metadata.insert(kNote, details.note);
    saveMetadata();
    return true;
}

void SessionRecorder::saveMetadata()
{
    QString error;
    // The file is rewritten in full on each save, and a failure is reported once per recording
    // under the session.json key.
    if (!AtomicFile::save(m_sessionDir + QLatin1Char('/') + kSessionJson,
                          QJsonDocument(m_metadata).toJson(QJsonDocument::Indented), &error)) {
        qWarning().noquote() << "SessionRecorder: We could not write session metadata:" << error;
        reportWriteFailure(kSessionJson, kSessionJson, error);
    }
}

void SessionRecorder::stopRecording()
{
    if (!m_recording)
        return;
    // A gap the recording ends in is kept, ended where the recording ends.
    if (m_receiverGapSinceMs >= 0)
        writeReceiverGapLine(m_receiverGapSinceMs, sessionTime(), false);
    // Held-back readings are the latest of their sensors: they belong to the recording.
    writePendingReadings(true);
    // Cleared before the files are closed, so any later call to a slot returns at its recording
    // check.
    setState(&m_recording, false);
    m_persistTimer.stop();

    // Skipped when the WAV never opened, which stops a start from reaching this point with
    // m_recording set.
    if (m_sweepWav && m_sweepWav->isOpen())
        finalizeWavFile();
    if (m_eventLog && m_eventLog->isOpen())
        m_eventLog->close();
    if (m_emfTimeline && m_emfTimeline->isOpen())
        m_emfTimeline->close();
    // A full save, whether or not the summaries changed since the last tick.
    saveSummaries(false);
    for (JsonArrayText *summary : {&m_anomalies, &m_transcriptions, &m_correlatedEvents})
        summary->releaseFile();

    qInfo().noquote() << "SessionRecorder: We finalized the session recording."
                      << "Total bytes:" << m_bytesWritten
                      << "Audio samples:" << (m_sweepWav ? m_sweepWav->samplesWritten() : 0)
                      << "Snippets:" << m_snippetCount;
    emit recordingStopped();
}

void SessionRecorder::finalizeWavFile()
{
    // A recording without audio still ends with a valid, empty WAV.
    if (!m_sweepWav->hasHeader() && !m_sweepWav->writeHeader(m_wavSampleRate))
        reportWriteFailure(kSweepWav, kSweepWav, m_sweepWav->errorString());
    // finish reports through `clamped` when the data outgrew the size header; this is logged only.
    bool clamped = false;
    if (!m_sweepWav->finish(&clamped))
        reportWriteFailure(kSweepWav, kSweepWav, m_sweepWav->errorString());
    if (clamped)
        qWarning().noquote() << "SessionRecorder: WAV exceeded 4 GiB; size header clamped (audio beyond the"
                             << "limit is written but not counted in the header)";
}

// Paces routine readings per sensor: a reading that comes sooner than
// kRoutineReadingIntervalSeconds after the last one written replaces the sensor's pending reading.
// That pending reading is written later by writePendingReadings, timed at when it came, so only
// the latest reading of each interval reaches the log.
void SessionRecorder::onSensorReading(const SensorReading &reading)
{
    if (!m_recording)
        return;
    const double now = sessionTime();
    auto paced = m_pacedReadings.find(reading.sensorId);
    if (paced == m_pacedReadings.end()) {
        // Once kMaxPacedSensors sensors are tracked, readings from further sensors are written
        // unpaced, which bounds the map's size.
        if (m_pacedReadings.size() >= kMaxPacedSensors) {
            writeSensorReadingLine(reading, now);
            return;
        }
        paced = m_pacedReadings.insert(reading.sensorId, PacedReadings());
    }
    // An anomalous reading has its own "anomaly" line (onSensorAnomaly); as a reading it is
    // paced like any other.
    if (now - paced->lastWritten >= kRoutineReadingIntervalSeconds) {
        paced->lastWritten = now;
        paced->hasPending = false;
        writeSensorReadingLine(reading, now);
        return;
    }
    // Any earlier reading still pending for this sensor is dropped in favour of this one.
    paced->pending = reading;
    paced->pendingAt = now;
    paced->hasPending = true;
}

// `at` lets a held-back reading carry the session time at which it arrived rather than the time it
// is written.
void SessionRecorder::writeSensorReadingLine(const SensorReading &reading, double at)
{
    QJsonObject line = sensorReadingObject(reading);
    line.insert(kTimestamp, reading.timestamp);
    line.insert(kType, kSensorReadingType);
    line.insert(kWallClock, reading.wallClock.toString(Qt::ISODate));
    writeEventLine(line, at);
}

void SessionRecorder::writePendingReadings(bool all)
{
    const double now = sessionTime();
    for (PacedReadings &paced : m_pacedReadings) {
        // With `all` false, only sensors whose interval has run out are written; with `all` true,
        // every pending reading is.
        if (!paced.hasPending || (!all && now - paced.lastWritten < kRoutineReadingIntervalSeconds))
            continue;
        paced.hasPending = false;
        // lastWritten takes the time of writing, not pendingAt, so the next interval is counted
        // from now.
        paced.lastWritten = now;
        writeSensorReadingLine(paced.pending, paced.pendingAt);
    }
}

void SessionRecorder::onInvestigationStarted(const InvestigationSession &session)
{
    if (!m_recording)
        return;
    // Only the connected devices change; the rest of session.json keeps its values from the start.
    m_metadata.insert(kConnectedDevices, session.connectedDevices);
    saveMetadata();
}

void SessionRecorder::onSensorAnomaly(const SensorReading &reading)
{
    if (!m_recording)
        return;
    QJsonObject line = sensorReadingObject(reading);
    line.insert(kTimestamp, reading.timestamp);
    line.insert(kType, kAnomalyType);
    // An anomaly line is written at once and is never paced.
    writeEventLine(line);
}

void SessionRecorder::onMultiSensorAnomaly(const MultiSensorAnomaly &anomaly)
{
    if (!m_recording)
        return;
    QJsonArray readings;
    for (const SensorReading &reading : anomaly.readings)
        readings.append(sensorReadingObject(reading));
    QJsonObject entry;
    entry.insert(kAggregateScore, double(anomaly.aggregateScore));
    entry.insert(kReadings, readings);
    entry.insert(kSensorCount, qint64(anomaly.sensorCount));
    entry.insert(kSummary, anomaly.summary);
    entry.insert(kTimestamp, anomaly.timestamp);
    // The entry goes into anomalies.json only while the summary has room, but into the event log
    // every time; the type key is added after the append, so summary entries have none.
    if (!m_anomalies.append(entry))
        noteSummaryFull(m_anomalies, kAnomalies);
    entry.insert(kType, kMultiSensorAnomalyType);
    writeEventLine(entry);
}

void SessionRecorder::onAudioSamples(const std::vector<float> &samples, double freqHz, quint32 sampleRate)
{
    Q_UNUSED(freqHz)
    if (!m_recording || !m_sweepWav || !m_sweepWav->isOpen() || sampleRate == 0)
        return;
    // The first block that arrives fixes the WAV's sample rate.
    if (!m_sweepWav->hasHeader()) {
        m_wavSampleRate = sampleRate;
        if (!m_sweepWav->writeHeader(sampleRate)) {
            // Tried again with the next block: a disk with room again gets a whole file.
            reportWriteFailure(kSweepWav, kSweepWav, m_sweepWav->errorString());
            return;
        }
        qInfo().noquote() << "SessionRecorder: We wrote WAV header at" << sampleRate << "Hz";
    }
    // Samples at the header's rate go straight in, and a converter that had been configured is
    // replaced by a default one.
    if (sampleRate == m_sweepWav->sampleRate()) {
        if (!m_resampler.passesThrough())
            m_resampler = SampleRateConverter(); // a later change of rate starts afresh
        appendAudio(samples.data(), samples.size());
        return;
    }
    // Another rate than the header's: converted, so that the file's length stays its duration.
    if (m_resampler.inputRate() != sampleRate && !m_resampler.configure(sampleRate, m_sweepWav->sampleRate()))
        return;
    // Converted samples reach the file through the callback rather than through a return value.
    m_resampler.process(samples.data(), samples.size(),
                        [this](const float *converted, std::size_t n) { appendAudio(converted, n); });
}

void SessionRecorder::onNetworkReceiverGap(qint64 lostAtMs, qint64 backAtMs)
{
    // A gap whose return is before its loss is ignored.
    if (!m_recording || backAtMs < lostAtMs)
        return;
    // Session time runs on the steady clock; the engine's times are wall-clock milliseconds.
    const double now = sessionTime();
    // Wall-clock times are mapped onto session time: with now at 100 s and backAtMs 2000 ms ago,
    // end is 98 s; a 5000 ms gap then starts at 93 s. Both are clamped at 0.
    const double end = std::max(0.0, now - double(QDateTime::currentMSecsSinceEpoch() - backAtMs) / 1000.0);
    const double start = std::max(0.0, end - double(backAtMs - lostAtMs) / 1000.0);
    // A gap that starts within the merge window of the last marked gap gets no line of its own.
    if (!gapAlreadyMarked(start)) {
        QJsonObject line;
        line.insert(kType, kReceiverGapType);
        line.insert(kGapStart, start);
        line.insert(kGapEnd, end);
        writeEventLine(line, end);
        m_lastGapEnd = end;
        qInfo().noquote() << "SessionRecorder: We marked a receiver gap from" << start << "s to" << end << "s";
    }

    // Silence is written only once the WAV has its header, and it is written even when the gap's
    // line was merged above.
    if (!m_sweepWav || !m_sweepWav->isOpen() || !m_sweepWav->hasHeader())
        return;
    // Written a block at a time: a long gap costs no allocation of its size.
    static const std::vector<float> silence(4096, 0.0f);
    // For example, 5 s at 48000 Hz is 240000 samples, written as 58 blocks of 4096 and a final
    // block of 2432.
    std::uint64_t left = std::uint64_t(std::llround((end - start) * double(m_sweepWav->sampleRate())));
    while (left > 0) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(left, silence.size()));
        const std::uint64_t before = m_sweepWav->dataBytes();
        appendAudio(silence.data(), n);
        // Stops as soon as a block adds no bytes, rather than looping on a full disk.
        if (m_sweepWav->dataBytes() == before)
            break; // the failure is reported once by appendAudio
        left -= n;
    }
}

void SessionRecorder::appendAudio(const float *samples, std::size_t count)
{
    // Counted from the change in dataBytes, so a partly failed append still adds what it wrote.
    const std::uint64_t before = m_sweepWav->dataBytes();
    if (!m_sweepWav->appendSamples(samples, count))
        reportWriteFailure(kSweepWav, kSweepWav, m_sweepWav->errorString());
    if (m_sweepWav->dataBytes() > before)
        m_bytesWritten += m_sweepWav->dataBytes() - before;
}

void SessionRecorder::onVoiceDetected(const VoiceDetectionEvent &event)
{
    if (!m_recording)
        return;
    // Snippets are always written at 16000 Hz; an empty name means the snippet could not be saved.
    const QString snippet = saveAudioSnippet(event.audioSnippet, 16000, event.timestamp);
    QJsonObject line;
    line.insert(kConfidence, double(event.confidence));
    line.insert(kDuration, event.durationSec);
    line.insert(kEnergyDb, double(event.energyDb));
    line.insert(kFrequencyHz, event.freqHz);
    line.insert(kSnippetFile, snippet);
    line.insert(kSpectralFlatness, double(event.spectralFlatness));
    line.insert(kTimestamp, event.timestamp);
    line.insert(kType, kVoiceDetectedType);
    line.insert(kZcr, double(event.zcr));
    writeEventLine(line);
}

QString SessionRecorder::saveAudioSnippet(const QVector<float> &samples, quint32 sampleRate, double timestamp)
{
    ++m_snippetCount;
    // The counter is zero-padded to four digits and the timestamp has two decimals, so the seventh
    // snippet at 12.3 s fills in 0007 and 12.30. The counter also counts failed snippets, so later
    // numbers skip.
    const QString name = QString(kSnippetFileName)
                             .arg(m_snippetCount, 4, 10, QLatin1Char('0'))
                             .arg(timestamp, 0, 'f', 2);
    const QString relative = kSnippetFolder + QLatin1Char('/') + name;
    const QString path = m_sessionDir + QLatin1Char('/') + relative;
    WavFileWriter snippet;
    // The chain stops at the first step that fails.
    const bool ok = snippet.open(path, false) && snippet.writeHeader(sampleRate)
                    && snippet.appendSamples(samples.constData(), std::size_t(samples.size())) && snippet.finish();
    if (ok)
        return relative;
    // One report for all snippets: on a full disk every later one fails alike. No empty or
    // cut file is left behind, and the event line names no snippet.
    reportWriteFailure(kSnippetFolder, relative, snippet.errorString());
    // Closed before removal, so the partly written file can be deleted.
    if (snippet.isOpen())
        snippet.finish();
    QFile::remove(path);
    return QString();
}

void SessionRecorder::onTranscriptionReady(const TranscriptionResult &result)
{
    if (!m_recording)
        return;
    // The summary entry carries language, processing time, VAD confidence and Whisper probability;
    // the event line below does not.
    QJsonObject entry;
    entry.insert(kFrequencyHz, result.freqHz);
    entry.insert(kLanguage, result.language);
    entry.insert(kProcessingTimeMs, qint64(result.processingTimeMs));
    entry.insert(kSource, sourceName(result.source));
    entry.insert(kText, result.text);
    entry.insert(kTimestamp, result.timestamp);
    entry.insert(kVadConfidence, double(result.vadConfidence));
    entry.insert(kWhisperProbability, double(result.whisperProbability));
    if (!m_transcriptions.append(entry))
        noteSummaryFull(m_transcriptions, kTranscriptions);

    QJsonObject line;
    line.insert(kFrequencyHz, result.freqHz);
    line.insert(kSource, sourceName(result.source));
    line.insert(kText, result.text);
    line.insert(kTimestamp, result.timestamp);
    line.insert(kType, kTranscriptionType);
    writeEventLine(line);
}

void SessionRecorder::onEMFReading(const EMFReading &reading)
{
    if (!m_recording || !m_emfTimeline || !m_emfTimeline->isOpen())
        return;
    // The columns are the meter timestamp with 4 decimals, milligauss with 3, EF and RF (empty
    // when NaN), spike as 1 or 0, and session time with 3 decimals.
    const QString row = QStringLiteral("%1,%2,%3,%4,%5,%6\n")
                            .arg(QString::number(reading.timestamp, 'f', 4),
                                 QString::number(reading.emfMilligauss, 'f', 3),
                                 optionalNumber(reading.efVm, 3),
                                 optionalNumber(reading.rfMwCm2, 6),
                                 reading.isSpike ? QStringLiteral("1") : QStringLiteral("0"),
                                 QString::number(sessionTime(), 'f', 3));
    const QByteArray bytes = row.toUtf8();
    QString error;
    // Counted only when the whole row was written.
    if (appendWhole(*m_emfTimeline, bytes, error))
        m_bytesWritten += quint64(bytes.size());
    else
        reportWriteFailure(kTimeline, kTimeline, error);
}

void SessionRecorder::onCorrelatedEvent(const CorrelatedEvent &event)
{
    if (!m_recording)
        return;
    // Taken once, so the new summary entry and the event line carry the same session time.
    const double now = sessionTime();
    QJsonObject entry = correlatedEventObject(event);
    entry.insert(kEventNumber, qint64(event.eventNumber));
    // A re-announcement with a late transcription carries the number of the first: the
    // summary keeps one entry per event, brought up to date, timed when the event came.
    const auto listed = event.eventNumber != 0 ? m_correlatedEntries.constFind(event.eventNumber)
                                               : m_correlatedEntries.cend();
    if (listed != m_correlatedEntries.cend()) {
        // A re-announcement replaces the entry in place and keeps the session time of the first
        // announcement.
        entry.insert(kSessionTime, listed->sessionTime);
        m_correlatedEvents.replace(listed->index, entry);
    } else {
        entry.insert(kSessionTime, now);
        // The size before the append is the position the new entry takes.
        const int index = m_correlatedEvents.size();
        if (!m_correlatedEvents.append(entry))
            noteSummaryFull(m_correlatedEvents, kCorrelatedEvents);
        else if (event.eventNumber != 0)
            m_correlatedEntries.insert(event.eventNumber, {index, now});
    }
    // The type key is added after the summary has its copy, so summary entries have none.
    entry.insert(kType, kCorrelatedEventType);
    // Every announcement, re-announcements included, gets its own event line.
    writeEventLine(entry, now);
}

void SessionRecorder::setCaptureMode(const QString &mode)
{
    // An unchanged mode writes no settings line.
    if (mode == m_captureMode)
        return;
    setState(&m_captureMode, mode);
    writeSettingsLine();
}

void SessionRecorder::setEmfSpikeRule(const EMFSpikeRule &rule)
{
    if (rule == m_emfSpikeRule)
        return;
    // An unchanged rule returns above, so only real changes are logged.
    m_emfSpikeRule = rule;
    writeSettingsLine();
}

void SessionRecorder::writeSettingsLine()
{
    // session.json says how the recording started; a change on the way is a line of its own.
    if (!m_recording)
        return;
    QJsonObject line;
    line.insert(kCaptureMode, m_captureMode);
    line.insert(kEmfThresholdMg, m_emfSpikeRule.thresholdMilligauss);
    line.insert(kEmfThresholdMode, QLatin1String(EMFSpikeRule::modeKey(m_emfSpikeRule.mode)));
    line.insert(kType, kSettingsChangedType);
    writeEventLine(line);
}

void SessionRecorder::writeEventLine(QJsonObject object, double at)
{
    // Without an open log, for example after a failed start, lines are dropped.
    if (!m_eventLog || !m_eventLog->isOpen())
        return;
    // A negative `at` takes the current session time.
    object.insert(kSessionTime, at >= 0.0 ? at : sessionTime());
    // Compact JSON with a newline appended keeps each event on a line of its own.
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    QString error;
    if (appendWhole(*m_eventLog, bytes, error))
        m_bytesWritten += quint64(bytes.size());
    else
        reportWriteFailure(kEventLog, kEventLog, error);
}

void SessionRecorder::onPersistTimer()
{
    if (!m_recording)
        return;
    // A player of a killed recording then reads all audio but the last half second.
    if (m_sweepWav && m_sweepWav->hasHeader() && !m_sweepWav->patchSizes())
        reportWriteFailure(kSweepWav, kSweepWav, m_sweepWav->errorString());
    if (m_eventLog && m_eventLog->isOpen())
        m_eventLog->flush();
    if (m_emfTimeline && m_emfTimeline->isOpen())
        m_emfTimeline->flush();
    // Held-back readings whose interval has run out are written here, at most one timer interval
    // late.
    writePendingReadings(false);
    // The summaries, rewritten whole, once a second.
    m_persistTicks = (m_persistTicks + 1) % 2;
    if (m_persistTicks == 0)
        saveSummaries(true);
}

void SessionRecorder::saveSummaries(bool onlyChanged)
{
    // With onlyChanged false, all three files are written even when nothing changed.
    saveSummary(m_anomalies, kAnomalies, onlyChanged);
    saveSummary(m_transcriptions, kTranscriptions, onlyChanged);
    saveSummary(m_correlatedEvents, kCorrelatedEvents, onlyChanged);
}

void SessionRecorder::saveSummary(JsonArrayText &summary, const QString &name, bool onlyChanged)
{
    if (onlyChanged && !summary.isDirty())
        return;
    QString error;
    // markSaved only on success, so a summary that failed stays dirty and is tried again on the
    // next save.
    if (summary.save(m_sessionDir + QLatin1Char('/') + name, &error))
        summary.markSaved();
    else
        reportWriteFailure(name, name, error);
}

void SessionRecorder::reportWriteFailure(const QString &fileKey, const QString &fileName, const QString &error)
{
    // One report per file key per recording; snippets all share the snippet folder's key, while
    // the message names the first file that failed.
    if (m_failedFiles.contains(fileKey))
        return;
    m_failedFiles.insert(fileKey);
    qWarning().noquote() << "SessionRecorder: We could not write" << fileName + QLatin1Char(':') << error;
    emit writeFailed(tr("We could not write %1 of the recording (%2); recording goes on with what can "
                        "still be written.")
                         .arg(fileName, error));
}

void SessionRecorder::noteSummaryFull(const JsonArrayText &summary, const QString &name)
{
    // Reported once per summary per recording, although every later append also fails.
    if (m_fullSummaries.contains(name))
        return;
    m_fullSummaries.insert(name);
    const QString message = tr("%1 is full: it keeps its first %2 entries; %3.")
                                .arg(name)
                                .arg(summary.maxEntries())
                                .arg(whereLaterEntriesGo(name));
    qWarning().noquote() << "SessionRecorder: We keep the first" << summary.maxEntries() << "entries in" << name
                         << "and no more;" << whereLaterEntriesGo(name);
    emit summaryFull(message);
}

double SessionRecorder::sessionTime() const
{
    // Nanoseconds since the start of recording, in seconds.
    return double(m_sessionClock.nsecsElapsed()) / 1e9;
}

double SessionRecorder::sessionTimeOfSteadyMs(qint64 steadyMs) const
{
    // Maps a steady-clock time to session time: with the steady clock at 500 s and steadyMs
    // 497000, it was 3 s ago, so a session time of 20 s gives 17 s; times from before the start
    // clamp to 0.
    const double ago = steadyClockSeconds() - double(steadyMs) / 1000.0;
    return std::max(0.0, sessionTime() - ago);
}

void SessionRecorder::onReceiverStalled(qint64 sinceMs)
{
    // Kept while not recording too: a recording started inside a gap records it from its start.
    m_receiverGapSinceMs = sinceMs;
}

void SessionRecorder::onReceiverResumed(qint64 sinceMs, qint64 untilMs, bool samplesReturned)
{
    // Always cleared; the gap gets a line only while recording, ending at the time the receiver
    // resumed.
    m_receiverGapSinceMs = -1;
    if (m_recording)
        writeReceiverGapLine(sinceMs, sessionTimeOfSteadyMs(untilMs), samplesReturned);
}

void SessionRecorder::onMeterLost(const QString &portName, const QString &reason)
{
    if (!m_recording)
        return;
    // Lost and back lines name the port, so a reader can pair them.
    QJsonObject line;
    line.insert(kType, kMeterLostType);
    line.insert(kPort, portName);
    line.insert(kReason, reason);
    writeEventLine(line);
}

void SessionRecorder::onMeterBack(const QString &portName)
{
    if (!m_recording)
        return;
    QJsonObject line;
    line.insert(kType, kMeterBackType);
    line.insert(kPort, portName);
    writeEventLine(line);
}

// With the last gap ending at 40 s, a new gap starting at or before 40 s plus kGapMergeSeconds is
// taken to be the same gap.
bool SessionRecorder::gapAlreadyMarked(double start) const
{
    // A network receiver's lost link is seen twice: by the engine that reopens it and by the
    // watch on its samples. One line per gap: the first that comes.
    return m_lastGapEnd >= 0.0 && start <= m_lastGapEnd + kGapMergeSeconds;
}

void SessionRecorder::writeReceiverGapLine(qint64 sinceMs, double end, bool samplesReturned)
{
    // Clamped to `end`, so a start stamped after the end gives a gap of zero length, not a
    // negative one.
    const double start = std::min(sessionTimeOfSteadyMs(sinceMs), end);
    if (gapAlreadyMarked(start))
        return;
    // Recorded before the line is written, so the second report of this gap is merged even when
    // the write fails.
    m_lastGapEnd = end;
    QJsonObject line;
    line.insert(kType, kReceiverGapType);
    line.insert(kGapStart, start);
    line.insert(kGapEnd, end);
    // False for a gap cut short by stopRecording.
    line.insert(kSamplesReturned, samplesReturned);
    writeEventLine(line, end);
}

} // namespace vesk::halvane
