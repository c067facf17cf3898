#include "speech/WhisperTranscriber.h"

#include "speech/WhisperModelFile.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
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

// What a running inference looks at to know it must stop: its model was released (the
// generation moved on) or the transcriber is closing.
struct InferenceWatch
{
    const std::atomic<std::uint64_t> *generation;
    std::uint64_t startedAt;
    const std::atomic<bool> *closing;

    bool isStopRequested() const { return generation->load() != startedAt || closing->load(); }
};

// whisper.cpp asks after the encoder and after every decoder step.
bool stopRequested(void *watch)
{
    return static_cast<const InferenceWatch *>(watch)->isStopRequested();
}

bool mayEncode(whisper_context *, whisper_state *, void *watch)
{
    return !stopRequested(watch);
}

} // namespace

WhisperTranscriber::WhisperTranscriber(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<TranscriptionResult>();
    qRegisterMetaType<VoiceDetectionEvent>();
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { whisper_log_set(forwardLibraryLog, nullptr); });
    // Inferences are serialised anyway; one thread keeps the order of the waiting snippets.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("WhisperTranscriber"));
    qInfo() << "WhisperTranscriber: We initialized with whisper.cpp support enabled";
}

WhisperTranscriber::~WhisperTranscriber()
{
    // Tasks hold a pointer to this object: none may outlive it. Queued ones skip their
    // inference, a running one stops at its next step.
    m_closing = true;
    m_pool.waitForDone();
    unloadModel();
}

bool WhisperTranscriber::loadModel(const QString &path)
{
    releaseModel();
    emit statusUpdated(QStringLiteral("We are loading Whisper model: %1").arg(path));

    // whisper.cpp aborts the process on some malformed files, so it only ever sees checked ones.
    const QString problem = WhisperModelFile::check(path);
    whisper_context *context = nullptr;
    if (problem.isEmpty()) {
        whisper_context_params params = whisper_context_default_params();
        try {
            context = whisper_init_from_file_with_params(path.toUtf8().constData(), params);
        } catch (const std::exception &e) {
            qWarning() << "WhisperTranscriber: We caught an exception while loading:" << e.what();
            context = nullptr;
        }
    }
    if (!context) {
        const QString reason = problem.isEmpty() ? QStringLiteral("whisper.cpp rejected it") : problem;
        m_lastLoadError = QStringLiteral("We could not load that model file: %1.").arg(reason);
        qWarning() << "WhisperTranscriber: We could not load model from" << path << ":" << reason;
        emit statusUpdated(QStringLiteral("We failed to load the Whisper model"));
        return false;
    }
    {
        QMutexLocker lock(&m_modelMutex);
        m_model = std::shared_ptr<whisper_context>(context, whisper_free);
    }
    m_modelPath = path;
    m_lastLoadError.clear();
    emit statusUpdated(QStringLiteral("We loaded Whisper model successfully"));
    qInfo() << "WhisperTranscriber: We loaded model from" << path;
    return true;
}

bool WhisperTranscriber::isModelLoaded() const
{
    QMutexLocker lock(&m_modelMutex);
    return m_model != nullptr;
}

void WhisperTranscriber::unloadModel()
{
    if (!isModelLoaded())
        return;
    releaseModel();
    qInfo() << "WhisperTranscriber: We unloaded the Whisper model";
}

void WhisperTranscriber::releaseModel()
{
    std::shared_ptr<whisper_context> released;
    {
        QMutexLocker lock(&m_modelMutex);
        released.swap(m_model);
        ++m_modelGeneration;
    }
    m_modelPath.clear();
    // Freed here unless an inference still holds it; then its worker frees it when the
    // inference has stopped, and the GUI thread does not wait for that.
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

void WhisperTranscriber::onVoiceDetected(const VoiceDetectionEvent &event)
{
    if (!m_enabled || !isModelLoaded())
        return;
    {
        QMutexLocker lock(&m_queueMutex);
        const bool investigator = event.source == VoiceSource::Investigator;
        int &tasks = investigator ? m_investigatorTasks : m_radioTasks;
        if (tasks >= m_maxConcurrentTasks) {
            qDebug() << "WhisperTranscriber: We are skipping transcription (max concurrent tasks reached)";
            // The sweep moves on: what it heard last matters more than what still waits.
            if (investigator || m_waitingRadio.empty())
                return;
            m_waitingRadio.pop_front();
            m_waitingRadio.push_back(event);
            return;
        }
        ++tasks;
        ++m_activeTaskCount;
        (investigator ? m_waitingInvestigator : m_waitingRadio).push_back(event);
    }
    m_pool.start([this] { runNext(); });
}

void WhisperTranscriber::runNext()
{
    VoiceDetectionEvent event;
    bool investigator = false;
    {
        QMutexLocker lock(&m_queueMutex);
        investigator = !m_waitingInvestigator.empty();
        std::deque<VoiceDetectionEvent> &queue = investigator ? m_waitingInvestigator : m_waitingRadio;
        if (queue.empty())
            return; // not reached: every task was started for one waiting snippet
        event = std::move(queue.front());
        queue.pop_front();
    }
    if (!m_closing)
        performTranscription(event.audioSnippet, event);
    QMutexLocker lock(&m_queueMutex);
    --(investigator ? m_investigatorTasks : m_radioTasks);
    --m_activeTaskCount;
}

void WhisperTranscriber::performTranscription(const QVector<float> &samples, const VoiceDetectionEvent &event)
{
    QMutexLocker inference(&m_inferenceMutex);
    std::shared_ptr<whisper_context> model;
    InferenceWatch watch{&m_modelGeneration, 0, &m_closing};
    {
        QMutexLocker lock(&m_modelMutex);
        model = m_model;
        watch.startedAt = m_modelGeneration.load();
    }
    if (!model || samples.isEmpty()) {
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
    params.encoder_begin_callback = &mayEncode;
    params.encoder_begin_callback_user_data = &watch;
    params.abort_callback = &stopRequested;
    params.abort_callback_user_data = &watch;

    // Snippets arrive at 16 kHz mono, the only input the model understands.
    qDebug() << "WhisperTranscriber: We are transcribing" << samples.size() << "samples";
    int code = 0;
    try {
        code = whisper_full(model.get(), params, samples.constData(), static_cast<int>(samples.size()));
    } catch (const std::exception &e) {
        qWarning() << "WhisperTranscriber: We caught an exception during inference:" << e.what();
        code = -1;
    }
    if (watch.isStopRequested()) {
        // Whatever the stopped run produced is partial: it is not reported as a result.
        qInfo() << "WhisperTranscriber: We stopped a transcription because its model was released";
        if (!m_closing)
            emit transcriptionFailed(
                QStringLiteral("We stopped the transcription because the model was unloaded or replaced"),
                event.timestamp);
        return;
    }
    if (code != 0) {
        emit transcriptionFailed(QStringLiteral("We encountered a Whisper inference error (code %1)").arg(code),
                                 event.timestamp);
        return;
    }

    QString text;
    float probability = 0.0f;
    const int segments = whisper_full_n_segments(model.get());
    for (int i = 0; i < segments; ++i) {
        if (const char *segment = whisper_full_get_segment_text(model.get(), i))
            text += QString::fromUtf8(segment).trimmed();
        const int tokens = whisper_full_n_tokens(model.get(), i);
        if (tokens >= 1) {
            for (int j = 0; j < tokens; ++j)
                probability += whisper_full_get_token_p(model.get(), i, j);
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
