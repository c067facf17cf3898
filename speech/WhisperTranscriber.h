#pragma once

#include "common/TranscriptionResult.h"
#include "common/VoiceDetectionEvent.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <QString>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

struct whisper_context;

namespace vesk::halvane {

// Turns the snippet of each voice detection into text with a local Whisper model. Each
// accepted detection becomes a task on the transcriber's own worker thread, never on the
// global pool, which Qt's raster painting uses: a multi-second inference there would make
// every paint of the window wait for it. One inference runs at a time.
//
// The investigator comes first: each source may have at most setMaxConcurrentTasks()
// detections waiting or running, so a sweep that detects many times a second can never
// take the investigator's places, and a waiting investigator snippet is transcribed before
// any waiting radio one. When the radio's places are full, its oldest waiting snippet gives
// way to the newest; the investigator's surplus is dropped.
//
// A running inference shares the model it started with: unloading or switching never
// waits for it but tells it to stop, and the last holder of the old model frees it.
class WhisperTranscriber : public QObject
{
    Q_OBJECT

public:
    explicit WhisperTranscriber(QObject *parent = nullptr);
    // Waits for running and queued tasks, then frees the model.
    ~WhisperTranscriber() override;

    // Frees the model loaded before, checks the file and loads it; false when the file is
    // refused or cannot be loaded, with the reason in lastLoadError().
    bool loadModel(const QString &path);
    // Returns at once: an inference still running on the model is stopped (it reports
    // transcriptionFailed) and frees the model on its worker thread when it ends.
    void unloadModel();
    // Read on the GUI thread, the only thread that loads and unloads.
    // Safe from any thread, as are onVoiceDetected and setEnabled.
    bool isModelLoaded() const;
    QString modelPath() const { return m_modelPath; }
    // Why the last loadModel failed, as one sentence for the user; empty after a success.
    QString lastLoadError() const { return m_lastLoadError; }

    void setLanguage(const QString &language);
    QString language() const;
    void setTranslateToEnglish(bool translate);
    void setMaxConcurrentTasks(int tasks) { m_maxConcurrentTasks = tasks; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled.load(); }
    // Detections accepted and not finished yet, of both sources.
    int activeTaskCount() const { return m_activeTaskCount.load(); }
    // The worker thread's pool, for tests and benchmarks that must hold the worker.
    QThreadPool *workerPool() { return &m_pool; }

public slots:
    void onVoiceDetected(const vesk::halvane::VoiceDetectionEvent &event);

signals:
    void transcriptionReady(const vesk::halvane::TranscriptionResult &result);
    void transcriptionFailed(const QString &reason, double timestamp);
    void statusUpdated(const QString &status);

private:
    void performTranscription(const QVector<float> &samples, const VoiceDetectionEvent &event);
    // Runs on the worker: transcribes the waiting detection that comes first.
    void runNext();
    // Stops the inference of the current model (if any) and drops this object's share of it.
    void releaseModel();

    // Shared with the running inference; guarded by the model lock, which is only ever
    // held for a pointer copy or swap, never across an inference or a load.
    std::shared_ptr<whisper_context> m_model;
    QString m_modelPath;
    QString m_lastLoadError;
    QString m_language = QStringLiteral("en");
    bool m_translateToEnglish = false;
    std::atomic<bool> m_enabled{true};
    std::atomic<int> m_activeTaskCount{0};
    int m_maxConcurrentTasks = 2;
    mutable QMutex m_modelMutex;
    // Serialises inference between the tasks.
    QMutex m_inferenceMutex;
    // Changes whenever the model is released; an inference stops when it no longer sees
    // the value it started with.
    std::atomic<std::uint64_t> m_modelGeneration{0};
    // The language settings are read by workers while the GUI thread may change them.
    mutable QMutex m_settingsMutex;
    // Detections accepted and not started, by source; guarded by the queue lock.
    QMutex m_queueMutex;
    std::deque<VoiceDetectionEvent> m_waitingInvestigator;
    std::deque<VoiceDetectionEvent> m_waitingRadio;
    int m_radioTasks = 0;        // waiting or running, guarded by the queue lock
    int m_investigatorTasks = 0; // likewise
    std::atomic<bool> m_closing{false};
    QThreadPool m_pool; // one worker; destroyed (and so waited for) before the members above
};

} // namespace vesk::halvane
