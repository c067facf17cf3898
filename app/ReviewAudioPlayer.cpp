/*
 * Plays a session's WAV file in one of two modes, both fed by a 20 ms timer that tops up the
 * output's ring buffer. In plain playback, pump() reads and decodes chunks straight from the file.
 * In close listening, a loader is sent to a ListeningPlayback on its own thread, and
 * pumpListening() moves its processed samples into the output. A generation number, raised by each
 * new stretch and by stop(), makes late signals from an abandoned stretch be ignored. position()
 * turns what has been queued, less what still waits in the ring buffer, into session time.
 */
#include "app/ReviewAudioPlayer.h"

#include "audio/AudioOutputManager.h"
#include "audio/ListeningChain.h"
#include "audio/ListeningPlayback.h"

#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::halvane {

namespace {
// Only this much of the file's start is read and given to parseWavLayout, together with the full
// file size.
constexpr std::size_t kHeadBytes = 64 * 1024;
// Frames decoded per read in pump(); also the least size m_samples is grown to for moving samples
// in pumpListening().
constexpr std::size_t kChunkFrames = 4096;

// Opens a recording the way play() does: without blocking, and only a plain file.
bool openPlainFile(const QString &path, QFile &file, QString &error)
{
    const QString name = QFileInfo(path).fileName();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("We could not open %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info {};
    // fstat is done on the descriptor already open, so the check applies to the very file that
    // will be read, not to whatever the path names later.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = QStringLiteral("We could not play %1: it is not a regular file").arg(name);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // With AutoCloseHandle the QFile owns the descriptor once open succeeds; on failure it is
    // still ours and is closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = QStringLiteral("We could not open %1: %2").arg(name, file.errorString());
        return false;
    }
    return true;
}

// The first channel of a stretch of the file (seconds into it), cut to the file's end.
bool readStretch(QFile &file, const WavLayout &layout, ReviewSelection stretch, std::vector<float> &out)
{
    // Seconds become frames by truncation, with negatives taken as 0 and the result capped at the
    // file's length. For example, 1.5 s at 48000 Hz gives frame 72000.
    const std::uint64_t first = std::min<std::uint64_t>(std::uint64_t(std::max(0.0, stretch.startSec) * layout.sampleRate),
                                                        layout.frames());
    const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t(std::max(0.0, stretch.endSec) * layout.sampleRate),
                                                       layout.frames());
    out.clear();
    // An empty or inverted stretch, or one lying wholly past the end, leaves `out` empty and
    // fails.
    if (last <= first || !file.seek(qint64(layout.dataOffset + first * layout.bytesPerFrame())))
        return false;
    const std::size_t frames = std::size_t(last - first);
    std::vector<unsigned char> bytes(frames * layout.bytesPerFrame());
    const qint64 got = file.read(reinterpret_cast<char *>(bytes.data()), qint64(bytes.size()));
    // Only whole frames are decoded. If 10 bytes arrive at 4 bytes per frame, 2 frames are kept
    // and the rest is dropped. A read error (-1) counts as nothing read.
    const std::size_t whole = got > 0 ? std::size_t(got) / layout.bytesPerFrame() : 0;
    out.resize(whole);
    decodeWavFrames(bytes.data(), whole, layout, out.data());
    return whole > 0;
}

} // namespace

ReviewAudioPlayer::ReviewAudioPlayer(QObject *parent)
    : QObject(parent)
    , m_output(std::make_unique<AudioOutputManager>())
{
    m_timer.setInterval(kPumpIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ReviewAudioPlayer::pump);
    // The message is only kept here. It is reported when a later initialize/start fails or the
    // device is lost.
    connect(m_output.get(), &AudioOutputManager::errorOccurred, this,
            [this](const QString &message) { m_outputError = message; });
    // The device went away while playing: say so and stop.
    connect(m_output.get(), &AudioOutputManager::deviceLost, this, [this] {
        emit failed(m_outputError);
        stop();
    });
}

ReviewAudioPlayer::~ReviewAudioPlayer()
{
    // The timer stops first so that pump() cannot run against an output that is being shut down.
    m_timer.stop();
    m_output->shutdown();
    if (m_listeningThread) {
        // Deleted on its own thread as that thread ends, timer and all. The playback's work is
        // a file read and short renders: the wait is short.
        m_playback->deleteLater();
        m_listeningThread->quit();
        m_listeningThread->wait();
    }
}

// Returns false so that callers can end with `return fail(...)`. It closes the file, so a failed
// play leaves nothing open.
bool ReviewAudioPlayer::fail(const QString &message)
{
    qWarning().noquote() << "ReviewAudioPlayer:" << message;
    m_file.close();
    emit failed(message);
    return false;
}

bool ReviewAudioPlayer::openRegularFile(const QString &path, const QString &name)
{
    // The file may have been replaced since the session was read. Opened without blocking,
    // so that a FIFO or a device put in its place cannot hang the window, and refused
    // unless it is a plain file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("We could not open %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("We could not play %1: it is not a regular file").arg(name));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("We could not open %1: %2").arg(name, m_file.errorString()));
    }
    return true;
}

bool ReviewAudioPlayer::play(const QString &wavPath, double fromSeconds, double sessionTimeOfFileStart)
{
    // Whatever was playing or being prepared is ended first and its queued audio cleared, so none
    // of it plays ahead of the new file.
    stop();
    const QString name = QFileInfo(wavPath).fileName();
    if (!openRegularFile(wavPath, name))
        return false;
    const QByteArray head = m_file.read(kHeadBytes);
    if (!parseWavLayout(reinterpret_cast<const unsigned char *>(head.constData()), std::size_t(head.size()),
                        std::uint64_t(m_file.size()), m_layout))
        return fail(QStringLiteral("We could not play %1: it is not a WAV file we can read").arg(name));
    // NaN or infinity starts at 0. For example, 2.5 s at 44100 Hz gives frame 110250. A start past
    // the end is capped at frames(), so nothing is queued.
    const double start = std::isfinite(fromSeconds) ? std::max(0.0, fromSeconds) : 0.0;
    m_nextFrame = std::min<std::uint64_t>(std::uint64_t(start * m_layout.sampleRate), m_layout.frames());
    if (!m_file.seek(qint64(m_layout.dataOffset + m_nextFrame * m_layout.bytesPerFrame())))
        return fail(QStringLiteral("We could not read %1: %2").arg(name, m_file.errorString()));
    m_sessionOffset = sessionTimeOfFileStart;

    m_outputError.clear();
    // The output is initialized once, with a 512-frame block. Later plays only retune its source
    // rate.
    const bool ready = m_output->isInitialized() ? m_output->setSourceSampleRate(m_layout.sampleRate)
                                                 : m_output->initialize(m_layout.sampleRate, 512);
    if (!ready || !m_output->start())
        return fail(QStringLiteral("We could not play %1: %2")
                        .arg(name, m_outputError.isEmpty() ? QStringLiteral("the audio output is not available")
                                                           : m_outputError));
    // Set before the first pump(), which does nothing unless m_playing is true. That first call
    // fills the queue before the timer's first tick.
    m_playing = true;
    pump();
    m_timer.start();
    qInfo().noquote() << "ReviewAudioPlayer: We are playing" << name << "from" << start << "s";
    emit started();
    return true;
}

bool ReviewAudioPlayer::playListening(const QString &wavPath, ReviewSelection stretch, double sessionTimeOfFileStart,
                                      const ListeningSettings &settings, ReviewSelection quietStretch)
{
    stop();
    m_listeningSettings = settings;
    // The settings are stored even when the selection is refused.
    if (stretch.isEmpty()) {
        emit failed(QStringLiteral("We could not play the selection: it is empty"));
        return false;
    }
    // A 420 s selection plays only its first 300 s.
    if (stretch.lengthSec() > kMaxListeningSeconds) {
        qInfo().noquote() << "ReviewAudioPlayer: We play the first" << kMaxListeningSeconds << "s of a selection of"
                          << stretch.lengthSec() << "s";
        stretch.endSec = stretch.startSec + kMaxListeningSeconds;
    }
    // The noise stretch is capped to the same length, so the loader never reads more than 300 s of
    // either.
    quietStretch.endSec = std::min(quietStretch.endSec, quietStretch.startSec + kMaxListeningSeconds);
    // The thread and its playback are made on first use and kept for later stretches. Their
    // signals reach this object queued, on this object's thread.
    if (!m_listeningThread) {
        m_listeningThread = std::make_unique<QThread>();
        m_listeningThread->setObjectName(QStringLiteral("ListeningPlayback"));
        m_playback = new ListeningPlayback;
        m_playback->moveToThread(m_listeningThread.get());
        connect(m_playback, &ListeningPlayback::ready, this, &ReviewAudioPlayer::onListeningReady);
        connect(m_playback, &ListeningPlayback::failed, this, [this](const QString &message, quint64 generation) {
            // A failure from a stretch that has since been stopped or replaced is dropped.
            if (generation != m_generation)
                return;
            m_listening = false;
            emit failed(message);
        });
        connect(m_playback, &ListeningPlayback::drained, this, [this](quint64 generation) {
            if (generation == m_generation)
                m_listeningDrained = true;
        });
        m_listeningThread->start();
    }
    m_listening = true;
    m_listeningReady = false;
    m_listeningDrained = false;
    m_stretchStart = stretch.startSec;
    m_stretchTaken = 0.0;
    m_sessionOffset = sessionTimeOfFileStart;
    // The number travels with the request and comes back with each ready/failed/drained signal, to
    // be matched against m_generation.
    const quint64 generation = ++m_generation;
    // Read on the playback's thread: the window never waits on the disk.
    const ListeningLoader loader = [wavPath, stretch, quietStretch](ListeningMaterial &material, QString &error) {
        QFile file;
        if (!openPlainFile(wavPath, file, error))
            return false;
        const QString name = QFileInfo(wavPath).fileName();
        const QByteArray head = file.read(kHeadBytes);
        WavLayout layout;
        if (!parseWavLayout(reinterpret_cast<const unsigned char *>(head.constData()), std::size_t(head.size()),
                            std::uint64_t(file.size()), layout)) {
            error = QStringLiteral("We could not play %1: it is not a WAV file we can read").arg(name);
            return false;
        }
        auto samples = std::make_shared<std::vector<float>>();
        if (!readStretch(file, layout, stretch, *samples)) {
            error = QStringLiteral("We could not play the selection: %1 holds no audio there").arg(name);
            return false;
        }
        material.stretch = std::move(samples);
        material.sampleRate = layout.sampleRate;
        // A noise stretch that cannot be read is not an error. material.noise is then left empty
        // or short.
        if (!quietStretch.isEmpty())
            readStretch(file, layout, quietStretch, material.noise);
        return true;
    };
    // Called by name through a queued connection, so begin runs on the playback's thread. The
    // argument types must be known to Qt's meta-type system for this.
    QMetaObject::invokeMethod(m_playback, "begin", Qt::QueuedConnection, Q_ARG(vesk::halvane::ListeningLoader, loader),
                              Q_ARG(vesk::halvane::ListeningSettings, settings), Q_ARG(quint64, generation));
    qInfo().noquote() << "ReviewAudioPlayer: We are preparing" << stretch.lengthSec() << "s of"
                      << QFileInfo(wavPath).fileName() << "to listen to";
    // True only means the request was sent. Reading and processing failures arrive later through
    // `failed`.
    return true;
}

void ReviewAudioPlayer::changeListening(const ListeningSettings &settings)
{
    m_listeningSettings = settings;
    if (m_listening)
        QMetaObject::invokeMethod(m_playback, "change", Qt::QueuedConnection,
                                  Q_ARG(vesk::halvane::ListeningSettings, settings));
}

void ReviewAudioPlayer::onListeningReady(double sampleRate, bool noiseProfile, quint64 generation)
{
    // A ready signal that arrives after stop() or a newer stretch is ignored.
    if (generation != m_generation || !m_listening)
        return;
    m_listeningRate = sampleRate;
    m_noiseProfile = noiseProfile;
    m_outputError.clear();
    // The processed rate is rounded for the output, so 44100.4 Hz becomes 44100.
    const auto rate = unsigned(std::lround(sampleRate));
    const bool ready = m_output->isInitialized() ? m_output->setSourceSampleRate(rate) : m_output->initialize(rate, 512);
    if (!ready || !m_output->start()) {
        // Stopping first ends the playback's work, so `stopped` is emitted before `failed`.
        stop();
        return void(fail(QStringLiteral("We could not play the selection: %1")
                             .arg(m_outputError.isEmpty() ? QStringLiteral("the audio output is not available")
                                                          : m_outputError)));
    }
    m_listeningReady = true;
    pumpListening();
    m_timer.start();
    emit started();
}

void ReviewAudioPlayer::pumpListening()
{
    AudioRingBuffer *queue = m_playback->queue();
    if (m_samples.size() < kChunkFrames)
        m_samples.resize(kChunkFrames);
    // For example, 0.2 s ahead at a 48000 Hz stream is 9600 samples kept queued.
    const std::size_t ahead = std::size_t(kListeningAheadSeconds * std::max(1u, m_output->streamSampleRate()));
    while (m_output->ringBuffer()->availableRead() < ahead) {
        const std::size_t got = queue->read(m_samples.data(), std::min(m_samples.size(), queue->availableRead()));
        if (got == 0)
            break;
        m_output->writeAudio(m_samples.data(), got);
        // Output samples are counted back in stretch samples: 4096 samples heard at speed 0.5 used
        // 2048 of the stretch.
        m_stretchTaken += double(got) * std::clamp(m_listeningSettings.speed, ListeningSettings::kSlowest,
                                                   ListeningSettings::kFastest);
    }
    emit positionChanged(position());
    // Ends only when the playback has said it is drained and both its queue and the output's
    // buffer are empty.
    if (m_listeningDrained && queue->isEmpty() && m_output->ringBuffer()->isEmpty())
        stop();
}

void ReviewAudioPlayer::stop()
{
    if (m_listening) {
        ++m_generation; // whatever the playback still sends is for a stretch no longer wanted
        m_listening = false;
        const bool wasReady = m_listeningReady;
        m_listeningReady = false;
        // Sent even before ready, so a load still running is told to stop.
        QMetaObject::invokeMethod(m_playback, "end", Qt::QueuedConnection);
        // The output was only started once ready; before that there is nothing to stop or clear.
        if (wasReady) {
            m_timer.stop();
            m_output->stop();
            m_output->ringBuffer()->clear();
        }
        emit stopped();
        return;
    }
    if (!m_playing)
        return;
    m_playing = false;
    m_timer.stop();
    m_output->stop();
    // The stream is stopped, so the callback no longer reads: what is left must not play later.
    m_output->ringBuffer()->clear();
    m_file.close();
    emit stopped();
}

double ReviewAudioPlayer::position() const
{
    const unsigned int streamRate = std::max(1u, m_output->streamSampleRate());
    // Seconds already queued but not yet heard, to be taken off what was written.
    const double pending = double(m_output->ringBuffer()->availableRead()) / streamRate;
    if (m_listening) {
        if (!m_listeningReady || m_listeningRate <= 0.0)
            return m_sessionOffset + m_stretchStart;
        const double speed = std::clamp(m_listeningSettings.speed, ListeningSettings::kSlowest, ListeningSettings::kFastest);
        ListeningSettings path = m_listeningSettings;
        path.speed = 1.0; // m_stretchTaken already counts stretch samples
        // Queued output samples are turned back into stretch samples the same way pumpListening
        // counted them. stretchPosition then places that count within the stretch under the other
        // aids.
        const double taken = std::max(0.0, m_stretchTaken - pending * m_listeningRate * speed);
        return m_sessionOffset + m_stretchStart
               + dsp::ListeningChain::stretchPosition(taken, m_playback->stretchLength(), path) / m_listeningRate;
    }
    // For example, frame 96000 at 48000 Hz is 2 s. With 0.4 s still queued, the heard point is 1.6
    // s after the offset.
    return m_sessionOffset + double(m_nextFrame) / std::max(1u, m_layout.sampleRate) - pending;
}

void ReviewAudioPlayer::pump()
{
    // While listening closely the timer feeds from the playback, not from the file.
    if (m_listeningReady) {
        pumpListening();
        return;
    }
    if (!m_playing)
        return;
    const std::size_t ahead = std::size_t(kQueueAheadSeconds * std::max(1u, m_output->streamSampleRate()));
    const std::size_t frameBytes = m_layout.bytesPerFrame();
    while (m_output->ringBuffer()->availableRead() < ahead && m_nextFrame < m_layout.frames()) {
        // The last chunk is cut to the frames left, so no bytes past the data are read.
        const std::size_t frames = std::size_t(std::min<std::uint64_t>(kChunkFrames, m_layout.frames() - m_nextFrame));
        m_bytes.resize(frames * frameBytes);
        const qint64 got = m_file.read(reinterpret_cast<char *>(m_bytes.data()), qint64(m_bytes.size()));
        const std::size_t whole = got > 0 ? std::size_t(got) / frameBytes : 0;
        if (whole == 0) {
            m_nextFrame = m_layout.frames(); // the file ended early: play what was queued
            break;
        }
        m_samples.resize(whole);
        decodeWavFrames(m_bytes.data(), whole, m_layout, m_samples.data());
        m_output->writeAudio(m_samples.data(), whole);
        m_nextFrame += whole;
    }
    emit positionChanged(position());
    // Ends once every frame is queued and the output has played out its buffer.
    if (m_nextFrame >= m_layout.frames() && m_output->ringBuffer()->isEmpty())
        stop();
}

} // namespace vesk::halvane
