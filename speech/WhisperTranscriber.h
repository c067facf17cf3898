#pragma once

#include "speech/TranscriptionResult.h"
#include "speech/VoiceDetectionEvent.h"

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <QVector>

struct whisper_context;

namespace vesk::halvane {

// Turns the snippet of each voice detection into text with a local Whisper model. Each
// accepted detection becomes a task on the global thread pool; at most a few exist at
// once and surplus detections are dropped. Load, unload and every inference take the
// model lock, so one inference runs at a time and a model is never freed under one.
class WhisperTranscriber : public QObject
{
    Q_OBJECT

public:
    explicit WhisperTranscriber(QObject *parent = nullptr);
    // Waits for running and queued tasks, then frees the model.
    ~WhisperTranscriber() override;

    bool loadModel(const QString &path);
    void unloadModel();
    // Read on the GUI thread, the only thread that loads and unloads.
    bool isModelLoaded() const { return m_context != nullptr; }
    QString modelPath() const { return m_modelPath; }

    void setLanguage(const QString &language);
    QString language() const;
    void setTranslateToEnglish(bool translate);
    bool isTranslateToEnglish() const;
    void setMaxConcurrentTasks(int tasks) { m_maxConcurrentTasks = tasks; }
    int maxConcurrentTasks() const { return m_maxConcurrentTasks; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    int activeTaskCount() const { return m_activeTaskCount.load(); }

public slots:
    void onVoiceDetected(const vesk::halvane::VoiceDetectionEvent &event);

signals:
    void transcriptionReady(const vesk::halvane::TranscriptionResult &result);
    void transcriptionFailed(const QString &reason, double timestamp);
    void statusUpdated(const QString &status);

private:
    void performTranscription(const QVector<float> &samples, const VoiceDetectionEvent &event);

    whisper_context *m_context = nullptr;
    QString m_modelPath;
    QString m_language = QStringLiteral("en");
    bool m_translateToEnglish = false;
    bool m_enabled = true;
    std::atomic<int> m_activeTaskCount{0};
    int m_maxConcurrentTasks = 2;
    QMutex m_modelMutex;
    // The language settings are read by workers while the GUI thread may change them.
    mutable QMutex m_settingsMutex;
    // Futures of tasks not known to be finished, kept so that destruction can wait for them.
    QList<QFuture<void>> m_tasks;
    std::atomic<bool> m_closing{false};
};

} // namespace vesk::halvane
