#pragma once

#include "common/RecordedSession.h"
#include "common/ReviewSelection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vesk::halvane {

// What a clip of a session is made of: the stretch, where its folder goes, and the pieces the
// review adds (its verdict, a processed version of the audio, the spectrogram picture).
struct ClipRequest
{
    std::shared_ptr<const RecordedSession> session;
    ReviewSelection span;
    QString parentFolder;                   // the clip's folder and zip are made inside it
    QJsonValue verdict = QJsonValue::Null;  // the investigator's verdict, null when none
    // The processed version of the clip's audio, or none when empty or when it returns false.
    std::function<bool(const std::vector<float> &in, std::uint32_t rate, std::vector<float> &out)> process;
    // The clip's spectrogram as PNG bytes (empty: no picture). `startSec` is the session time
    // of the first sample, for the time labels.
    std::function<QByteArray(const std::vector<float> &samples, std::uint32_t rate, double startSec)> spectrogramPng;
};

// What a written clip holds.
struct ClipResult
{
    QString folder;  // the clip's folder
    QString zipPath; // the same files zipped beside it
    QStringList notes; // what was left out and why, one sentence each
};

// Writes clips of a recorded session on a thread of its own: a folder holding the original
// audio as WAV (the recorded samples, unconverted), the processed audio when asked for, a PNG
// spectrogram and a JSON sidecar placing the clip in the session, and a zip of that folder.
// The folder appears whole or not at all; the session's own files are only read.
class ClipExport : public QObject
{
    Q_OBJECT

public:
    // Longer clips are refused: the clip's audio is held in memory while it is written.
    static constexpr double kMaxClipSeconds = 300.0;
    // EMF readings this long before and after the clip go into its sidecar.
    static constexpr double kEmfMarginSeconds = 5.0;
    static constexpr int kMaxEmfReadings = 2000;

    explicit ClipExport(QObject *parent = nullptr);
    // Waits for a clip being written.
    ~ClipExport() override;

    // False when a clip is already being written or the request is unusable.
    bool start(ClipRequest request);
    bool isRunning() const { return m_running; }

    // The synchronous work, on the calling thread. False with `error` (a full sentence) set.
    static bool write(const ClipRequest &request, ClipResult &result, QString &error);
    // The folder name of a clip: "clip_<start>s_<length>s", times in seconds with milliseconds.
    static QString folderName(const ReviewSelection &span);
    // The sidecar's content; `rate` is the audio's sample rate.
    static QJsonObject sidecar(const ClipRequest &request, std::uint32_t rate, const QJsonObject &files,
                               const QStringList &notes);

signals:
    void finished(bool ok, const vesk::halvane::ClipResult &result, const QString &message);

private:
    QThreadPool m_pool; // never the global pool: Qt paints with it
    bool m_running = false;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::ClipResult)
