/*
 * Cuts a stretch of a session's sweep recording into a clip folder and zips it. start hands one
 * request at a time to a one-thread pool. There write checks the span and turns it into frames
 * clamped to the recording. It writes the audio, an optional processed version, an optional
 * spectrogram and a JSON sidecar into a hidden temporary folder. It renames that folder to a free
 * name and builds the zip beside it. The outcome is posted back to the object's thread, which
 * clears m_running and emits finished. A processed version or picture that cannot be made only
 * adds a note; a failure to read or write ends the clip.
 */
#include "session/ClipExport.h"

#include "common/SessionKeys.h"
#include "session/PcmFormat.h"
#include "session/StepFrequencies.h"
#include "session/WavFileWriter.h"
#include "session/WavSliceReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QtDebug>

#include <zip.h>

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

namespace {

// File names inside every clip folder, also listed in the sidecar's "files".
const QString kAudioFile = QStringLiteral("audio.wav");
const QString kProcessedFile = QStringLiteral("processed.wav");
const QString kSpectrogramFile = QStringLiteral("spectrogram.png");
const QString kSidecarFile = QStringLiteral("clip.json");

// The sidecar's name for each event kind; "unknown" only for a value outside the enum.
QString kindKey(RecordedEventKind kind)
{
    switch (kind) {
    case RecordedEventKind::Voice:
        return QStringLiteral("voice_detected");
    case RecordedEventKind::Transcription:
        return QStringLiteral("transcription");
    case RecordedEventKind::EmfSpike:
        return QStringLiteral("emf_spike");
    case RecordedEventKind::Correlated:
        return QStringLiteral("correlated_event");
    case RecordedEventKind::MultiSensor:
        return QStringLiteral("multi_sensor_anomaly");
    }
    return QStringLiteral("unknown");
}

// Session start plus the time rounded to milliseconds: 12.3456 s adds 12346 ms. Null when the
// session start is not known.
QJsonValue wallClock(const RecordedSession &session, double sessionTime)
{
    if (!session.startTime.isValid())
        return QJsonValue::Null;
    return session.startTime.addMSecs(qint64(std::llround(sessionTime * 1000.0))).toString(Qt::ISODateWithMs);
}

// The whole byte array must be written and flushed, or the error names the file and Qt's reason.
bool writeFile(const QString &path, const QByteArray &bytes, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        error = QStringLiteral("We could not write %1: %2").arg(QFileInfo(path).fileName(), file.errorString());
        return false;
    }
    return true;
}

// Writes mono 16-bit PCM: the stored bytes as they are when `stored` holds them, else `samples`.
bool writeWav(const QString &path, std::uint32_t rate, const QByteArray &stored, const std::vector<float> &samples,
              QString &error)
{
    // A non-null `stored` is written unchanged behind a header built from its byte count. The
    // processed version passes a null QByteArray and so always takes the writer path below.
    if (!stored.isNull()) {
        const auto header = wavHeader(rate, 16, wavSizeFields(std::uint64_t(stored.size())));
        return writeFile(path, QByteArray(header.data(), qsizetype(header.size())) + stored, error);
    }
    WavFileWriter writer;
    if (!writer.open(path, true) || !writer.writeHeader(rate) || !writer.appendSamples(samples.data(), samples.size())
        || !writer.finish()) {
        error = QStringLiteral("We could not write %1: %2").arg(QFileInfo(path).fileName(), writer.errorString());
        return false;
    }
    return true;
}

// The archive is built under "<zip>.partial" and renamed only after zip_close succeeded, so the
// final name never holds a half-written zip. Entries sit under a top folder named like the clip
// folder, in name order.
bool zipFolder(const QString &folder, const QString &zipPath, QString &error)
{
    const QString partial = zipPath + QStringLiteral(".partial");
    // A partial left from an earlier failed try is removed first.
    QFile::remove(partial);
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(partial).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t problem;
        zip_error_init_with_code(&problem, code);
        error = QStringLiteral("We could not create %1: %2")
                    .arg(QFileInfo(zipPath).fileName(), QString::fromLocal8Bit(zip_error_strerror(&problem)));
        zip_error_fini(&problem);
        return false;
    }
    const QString name = QFileInfo(folder).fileName();
    bool ok = zip_dir_add(archive, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8) >= 0;
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        if (!ok)
            break;
        zip_source_t *source = zip_source_file(archive, QFile::encodeName(folder + QLatin1Char('/') + file).constData(), 0, -1);
        ok = source && zip_file_add(archive, (name + QLatin1Char('/') + file).toUtf8().constData(), source,
                                    ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) >= 0;
        // On success libzip owns the source; it is freed here only when adding failed.
        if (source && !ok)
            zip_source_free(source);
    }
    if (!ok || zip_close(archive) != 0) {
        error = QStringLiteral("We could not write %1: %2")
                    .arg(QFileInfo(zipPath).fileName(), QString::fromLocal8Bit(zip_strerror(archive)));
        zip_discard(archive);
        QFile::remove(partial);
        return false;
    }
    // QFile::rename does not overwrite an existing file, so an older zip is removed first.
    QFile::remove(zipPath);
    if (!QFile::rename(partial, zipPath)) {
        error = QStringLiteral("We could not put %1 in place").arg(QFileInfo(zipPath).fileName());
        QFile::remove(partial);
        return false;
    }
    return true;
}

} // namespace

ClipExport::ClipExport(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ClipResult>();
    // With one thread and m_running, at most one clip is written at a time.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("ClipExport"));
}

ClipExport::~ClipExport()
{
    // The job captures this, so the destructor waits until it has ended.
    m_pool.waitForDone();
}

QString ClipExport::folderName(const ReviewSelection &span)
{
    // Three decimals each: start 12.5 s and length 3.25 s give "clip_12.500s_3.250s".
    return QStringLiteral("clip_%1s_%2s").arg(span.startSec, 0, 'f', 3).arg(span.lengthSec(), 0, 'f', 3);
}

QJsonObject ClipExport::sidecar(const ClipRequest &request, std::uint32_t rate, const QJsonObject &files,
                                const QStringList &notes)
{
    // Callers pass a request whose session write has already checked.
    const RecordedSession &session = *request.session;
    const ReviewSelection &span = request.span;
    QJsonObject clip;
    const QJsonValue id = session.metadata.value(sessionfiles::kSessionId);
    // A session id that is not a string is written as null.
    clip.insert(QStringLiteral("session_id"), id.isString() ? id : QJsonValue(QJsonValue::Null));
    clip.insert(QStringLiteral("session_name"), session.name);
    clip.insert(QStringLiteral("session_start"), wallClock(session, 0.0));
    clip.insert(QStringLiteral("start_s"), span.startSec);
    clip.insert(QStringLiteral("end_s"), span.endSec);
    clip.insert(QStringLiteral("length_s"), span.lengthSec());
    clip.insert(QStringLiteral("start_wall_clock"), wallClock(session, span.startSec));
    clip.insert(QStringLiteral("end_wall_clock"), wallClock(session, span.endSec));
    clip.insert(QStringLiteral("sample_rate"), qint64(rate));

    QJsonArray steps;
    for (double hz : stepFrequenciesIn(session, span))
        steps.append(hz);
    clip.insert(QStringLiteral("step_frequencies_hz"), steps);

    QJsonArray events;
    const QDir folder(session.directory);
    for (const RecordedEvent &event : session.events) {
        // Both ends are inclusive. The span is the clipped one, so an event past the end of the
        // recording is left out.
        if (event.sessionTime < span.startSec || event.sessionTime > span.endSec)
            continue;
        QJsonObject entry;
        entry.insert(QStringLiteral("kind"), kindKey(event.kind));
        entry.insert(QStringLiteral("session_time_s"), event.sessionTime);
        // The event's own wall clock is preferred; otherwise it is derived from the session start.
        entry.insert(QStringLiteral("wall_clock"), event.wallClock.isValid()
                                                       ? QJsonValue(event.wallClock.toString(Qt::ISODateWithMs))
                                                       : wallClock(session, event.sessionTime));
        // A frequency of zero or less is written as null.
        entry.insert(QStringLiteral("frequency_hz"), event.frequencyHz > 0.0 ? QJsonValue(event.frequencyHz)
                                                                             : QJsonValue(QJsonValue::Null));
        entry.insert(QStringLiteral("score"), event.score);
        entry.insert(QStringLiteral("text"), event.text);
        entry.insert(QStringLiteral("snippet_file"), event.snippetPath.isEmpty()
                                                         ? QJsonValue(QJsonValue::Null)
                                                         : QJsonValue(folder.relativeFilePath(event.snippetPath)));
        events.append(entry);
    }
    clip.insert(QStringLiteral("events"), events);

    QJsonArray emf;
    // The EMF window reaches kEmfMarginSeconds beyond each end of the span. lower_bound relies on
    // session.emf being sorted by time. The output is capped at kMaxEmfReadings.
    const double from = span.startSec - kEmfMarginSeconds;
    const double to = span.endSec + kEmfMarginSeconds;
    const auto first = std::lower_bound(session.emf.begin(), session.emf.end(), from,
                                        [](const RecordedEmfSample &s, double t) { return s.sessionTime < t; });
    for (auto it = first; it != session.emf.end() && it->sessionTime <= to && emf.size() < kMaxEmfReadings; ++it) {
        emf.append(QJsonObject{{QStringLiteral("session_time_s"), it->sessionTime},
                               {QStringLiteral("milligauss"), std::isfinite(it->milligauss) ? QJsonValue(it->milligauss)
                                                                                            : QJsonValue(QJsonValue::Null)},
                               {QStringLiteral("spike"), it->isSpike}});
    }
    clip.insert(QStringLiteral("emf_margin_s"), kEmfMarginSeconds);
    clip.insert(QStringLiteral("emf_readings"), emf);
    clip.insert(QStringLiteral("verdict"), request.verdict);
    clip.insert(QStringLiteral("files"), files);
    clip.insert(QStringLiteral("notes"), QJsonArray::fromStringList(notes));
    return clip;
}

bool ClipExport::write(const ClipRequest &request, ClipResult &result, QString &error)
{
    // Cleared first, so a failure leaves no paths from an earlier call.
    result = ClipResult{};
    if (!request.session || request.session->sweepWavPath.isEmpty()) {
        error = QStringLiteral("We have no sweep recording to cut a clip from");
        return false;
    }
    ReviewSelection span = request.span;
    // A negative start is clamped: -2 to 3 s becomes 0 to 3 s.
    span.startSec = std::max(0.0, span.startSec);
    if (span.isEmpty() || !std::isfinite(span.endSec) || span.lengthSec() > kMaxClipSeconds) {
        error = QStringLiteral("A clip must last more than nothing and at most %1 s").arg(kMaxClipSeconds);
        return false;
    }
    WavSliceReader reader;
    if (!reader.open(request.session->sweepWavPath, &error))
        return false;
    const std::uint32_t rate = reader.sampleRate();
    // Times become frames by rounding, clamped to the recording's length. At 48000 Hz, 1.25–2.5 s
    // gives frames 60000–120000. In a 100000-frame file the last frame becomes 100000, and the end
    // below becomes about 2.083 s.
    const std::int64_t first = std::min<std::int64_t>(std::llround(span.startSec * rate), reader.frames());
    const std::int64_t last = std::min<std::int64_t>(std::llround(span.endSec * rate), reader.frames());
    if (last <= first) {
        error = QStringLiteral("The clip lies past the end of the sweep recording");
        return false;
    }
    // The end is made to match the last frame read. The folder name and sidecar use this span; the
    // start keeps its given value.
    span.endSec = double(last) / rate;
    ClipRequest clipped = request;
    clipped.span = span;

    std::vector<float> samples(std::size_t(last - first));
    QByteArray stored;
    const WavLayout &layout = reader.layout();
    // A mono 16-bit integer recording is also read as its stored bytes, so audio.wav holds exactly
    // the recorded samples. The float samples are still read for processing and the spectrogram.
    const bool asRecorded = layout.channels == 1 && layout.bitsPerSample == 16 && !layout.isFloat;
    if (!reader.read(first, samples.size(), samples.data())
        || (asRecorded && !reader.readStored(first, samples.size(), stored))) {
        error = QStringLiteral("We could not read the sweep recording");
        return false;
    }

    const QString name = folderName(span);
    if (!QDir().mkpath(request.parentFolder)) {
        error = QStringLiteral("We could not create the folder %1").arg(request.parentFolder);
        return false;
    }
    // Written under a hidden name and renamed when whole, so a clip is never seen half made.
    QTemporaryDir partial(request.parentFolder + QStringLiteral("/.") + name + QStringLiteral("-XXXXXX"));
    if (!partial.isValid()) {
        error = QStringLiteral("We could not create a folder in %1: %2").arg(request.parentFolder, partial.errorString());
        return false;
    }
    QJsonObject files;
    QStringList notes;
    if (!writeWav(partial.filePath(kAudioFile), rate, stored, samples, error))
        return false;
    files.insert(QStringLiteral("audio"), kAudioFile);

    std::vector<float> processed;
    // With no processing callback, a failed one or an empty result, the clip is still made: only a
    // note and a null entry mark the missing version.
    if (!request.process) {
        notes << QStringLiteral("No processed version: no listening aid was applied.");
        files.insert(QStringLiteral("processed"), QJsonValue::Null);
    } else if (!request.process(samples, rate, processed) || processed.empty()) {
        notes << QStringLiteral("No processed version: the listening aids could not process the clip.");
        files.insert(QStringLiteral("processed"), QJsonValue::Null);
    } else {
        if (!writeWav(partial.filePath(kProcessedFile), rate, QByteArray(), processed, error))
            return false;
        files.insert(QStringLiteral("processed"), kProcessedFile);
    }

    const QByteArray png = request.spectrogramPng ? request.spectrogramPng(samples, rate, span.startSec) : QByteArray();
    // An absent callback and an empty picture are treated alike.
    if (png.isEmpty()) {
        notes << QStringLiteral("No spectrogram picture.");
        files.insert(QStringLiteral("spectrogram"), QJsonValue::Null);
    } else {
        if (!writeFile(partial.filePath(kSpectrogramFile), png, error))
            return false;
        files.insert(QStringLiteral("spectrogram"), kSpectrogramFile);
    }
    // The verdict goes into the sidecar even when null; this note says why.
    if (request.verdict.isNull())
        notes << QStringLiteral("No verdict was given for this stretch.");
    files.insert(QStringLiteral("sidecar"), kSidecarFile);
    // `clipped` carries the span with its adjusted end.
    const QJsonObject clip = sidecar(clipped, rate, files, notes);
    if (!writeFile(partial.filePath(kSidecarFile), QJsonDocument(clip).toJson(QJsonDocument::Indented), error))
        return false;

    QString target = request.parentFolder + QLatin1Char('/') + name;
    // Counts up from 2 until neither a folder nor a zip of that name exists, e.g.
    // "clip_12.500s_3.250s_2", so no earlier clip or its zip is overwritten.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral(".zip")); ++n)
        target = request.parentFolder + QLatin1Char('/') + name + QStringLiteral("_%1").arg(n);
    if (!QDir().rename(partial.path(), target)) {
        error = QStringLiteral("We could not put the clip folder in place in %1").arg(request.parentFolder);
        return false;
    }
    // Auto-removal is turned off only after the rename succeeded; before that, a failed rename
    // still cleans up the temporary folder.
    partial.setAutoRemove(false);
    result.folder = target;
    result.notes = notes;
    // A zip failure returns false with result.folder and result.notes already set, while zipPath
    // stays empty.
    if (!zipFolder(target, target + QStringLiteral(".zip"), error))
        return false;
    result.zipPath = target + QStringLiteral(".zip");
    return true;
}

bool ClipExport::start(ClipRequest request)
{
    // A refused request returns false and emits no finished.
    if (m_running || !request.session || request.span.isEmpty())
        return false;
    m_running = true;
    m_pool.start([this, request = std::move(request)] {
        ClipResult result;
        QString error;
        const bool ok = write(request, result, error);
        // The result is posted queued to this object's thread, so m_running is only read and
        // written there.
        QMetaObject::invokeMethod(
            this,
            [this, ok, result, error] {
                m_running = false;
                if (ok)
                    qInfo().noquote() << "ClipExport: We wrote the clip" << result.folder;
                else
                    qWarning().noquote() << "ClipExport: We could not write the clip:" << error;
                emit finished(ok, result, error);
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace vesk::halvane
