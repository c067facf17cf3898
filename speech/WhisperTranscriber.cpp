#include "speech/WhisperTranscriber.h"

#include "speech/WhisperModelFile.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <whisper.h>

#include <exception>
#include <mutex>

namespace vesk::halvane {

namespace {

// whisper.cpp and ggml talk on stderr by default; their lines go through Qt's handler
// like ours, warnings and errors visibly, chatter at debug level.
void forwardLibraryLog(ggml_log_level level, const char *text, void *)
{
    const QString line = QString::fromUtf8(text).trimmed();
    if (line.isEmpty())
        return;
    if (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN)
        qWarning().noquote() << "WhisperTranscriber: whisper.cpp reports:" << line;
    else
        qDebug().noquote() << "WhisperTranscriber: whisper.cpp reports:" << line;
}

} // namespace

WhisperTranscriber::WhisperTranscriber(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<TranscriptionResult>();
    qRegisterMetaType<VoiceDetectionEvent>();
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { whisper_log_set(forwardLibraryLog, nullptr); });
    qInfo() << "WhisperTranscriber: We initialized with whisper.cpp support enabled";
}

WhisperTranscriber::~WhisperTranscriber()
{
    // Tasks hold a pointer to this object: none may outlive it. Queued ones skip their
    // inference, a running one finishes it.
    m_closing = true;
    for (QFuture<void> &task : m_tasks)
        task.waitForFinished();
    m_tasks.clear();
    unloadModel();
}

bool WhisperTranscriber::loadModel(const QString &path)
{
    QMutexLocker lock(&m_modelMutex);
    if (m_context) {
        whisper_free(m_context);
        m_context = nullptr;
    }
    emit statusUpdated(QStringLiteral("We are loading Whisper model: %1").arg(path));

    // whisper.cpp aborts on some malformed files, so it only ever sees checked ones.
    const QString problem = WhisperModelFile::check(path);
    if (problem.isEmpty()) {
        whisper_context_params params = whisper_context_default_params();
        try {
            m_context = whisper_init_from_file_with_params(path.toUtf8().constData(), params);
        } catch (const std::exception &e) {
            qWarning() << "WhisperTranscriber: We caught an exception while loading:" << e.what();
            m_context = nullptr;
        }
    }
    if (!m_context) {
        qWarning() << "WhisperTranscriber: We could not load model from" << path << ":"
                   << (problem.isEmpty() ? QStringLiteral("whisper.cpp rejected it") : problem);
        emit statusUpdated(QStringLiteral("We failed to load the Whisper model"));
        return false;
    }
    m_modelPath = path;
    emit statusUpdated(QStringLiteral("We loaded Whisper model successfully"));
    qInfo() << "WhisperTranscriber: We loaded model from" << path;
    return true;
}

void WhisperTranscriber::unloadModel()
{
    QMutexLocker lock(&m_modelMutex);
    if (!m_context)
        return;
    whisper_free(m_context);
    m_context = nullptr;
    m_modelPath.clear();
    qInfo() << "WhisperTranscriber: We unloaded the Whisper model";
}

void WhisperTranscriber::setLanguage(const QString &language)
{
    QMutexLocker lock(&m_settingsMutex);
    m_language = language;
}

QString WhisperTranscriber::language() const
{
    QMutexLocker lock(&m_settingsMutex);
    return m_language;
}

void WhisperTranscriber::setTranslateToEnglish(bool translate)
{
    QMutexLocker lock(&m_settingsMutex);
    m_translateToEnglish = translate;
}

bool WhisperTranscriber::isTranslateToEnglish() const
{
    QMutexLocker lock(&m_settingsMutex);
    return m_translateToEnglish;
}

void WhisperTranscriber::onVoiceDetected(const VoiceDetectionEvent &event)
{
    if (!m_enabled || !isModelLoaded())
        return;
    if (m_activeTaskCount.load() >= m_maxConcurrentTasks) {
        qDebug() << "WhisperTranscriber: We are skipping transcription (max concurrent tasks reached)";
        return;
    }
    ++m_activeTaskCount;
    m_tasks.removeIf([](const QFuture<void> &task) { return task.isFinished(); });
    m_tasks.append(QtConcurrent::run(QThreadPool::globalInstance(), [this, copy = event] {
        if (!m_closing)
            performTranscription(copy.audioSnippet, copy);
        --m_activeTaskCount;
    }));
}

void WhisperTranscriber::performTranscription(const QVector<float> &samples, const VoiceDetectionEvent &event)
{
    QMutexLocker lock(&m_modelMutex);
    if (!m_context || samples.isEmpty()) {
        emit transcriptionFailed(QStringLiteral("We have no model loaded or empty audio data"), event.timestamp);
        return;
    }
    QElapsedTimer timer;
    timer.start();

    QString language;
    bool translate = false;
    {
        QMutexLocker settings(&m_settingsMutex);
        language = m_language;
        translate = m_translateToEnglish;
    }
    const QByteArray languageUtf8 = language.toUtf8();

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 2;
    params.translate = translate;
    params.no_context = true;
    params.single_segment = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    if (language != QLatin1String("auto"))
        params.language = languageUtf8.constData();

    // Snippets arrive at 16 kHz mono, the only input the model understands.
    int code = 0;
    try {
        code = whisper_full(m_context, params, samples.constData(), static_cast<int>(samples.size()));
    } catch (const std::exception &e) {
        qWarning() << "WhisperTranscriber: We caught an exception during inference:" << e.what();
        code = -1;
    }
    if (code != 0) {
        emit transcriptionFailed(QStringLiteral("We encountered a Whisper inference error (code %1)").arg(code),
                                 event.timestamp);
        return;
    }

    QString text;
    float probability = 0.0f;
    const int segments = whisper_full_n_segments(m_context);
    for (int i = 0; i < segments; ++i) {
        if (const char *segment = whisper_full_get_segment_text(m_context, i))
            text += QString::fromUtf8(segment).trimmed();
        const int tokens = whisper_full_n_tokens(m_context, i);
        if (tokens >= 1) {
            for (int j = 0; j < tokens; ++j)
                probability += whisper_full_get_token_p(m_context, i, j);
            probability /= static_cast<float>(tokens);
        }
    }
    text = text.trimmed();
    if (text.isEmpty() || text == QLatin1String("[BLANK_AUDIO]"))
        return;

    TranscriptionResult result;
    result.text = text;
    result.timestamp = event.timestamp;
    result.freqHz = event.freqHz;
    result.vadConfidence = event.confidence;
    result.whisperProbability = probability;
    result.language = language;
    result.processingTimeMs = timer.elapsed();
    result.source = event.source;
    result.steadyTimeSec = event.steadyTimeSec;

    qInfo() << "WhisperTranscriber: We transcribed at" << event.freqHz / 1e6 << "MHz:" << text << "(prob:"
            << probability << ")";
    emit transcriptionReady(result);
}

} // namespace vesk::halvane
