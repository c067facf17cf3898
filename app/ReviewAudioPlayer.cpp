#include "app/ReviewAudioPlayer.h"

#include "audio/AudioOutputManager.h"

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
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kChunkFrames = 4096;
} // namespace

ReviewAudioPlayer::ReviewAudioPlayer(QObject *parent)
    : QObject(parent)
    , m_output(std::make_unique<AudioOutputManager>())
{
    m_timer.setInterval(kPumpIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ReviewAudioPlayer::pump);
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
    m_timer.stop();
    m_output->shutdown();
}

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
    stop();
    const QString name = QFileInfo(wavPath).fileName();
    if (!openRegularFile(wavPath, name))
        return false;
    const QByteArray head = m_file.read(kHeadBytes);
    if (!parseWavLayout(reinterpret_cast<const unsigned char *>(head.constData()), std::size_t(head.size()),
                        std::uint64_t(m_file.size()), m_layout))
        return fail(QStringLiteral("We could not play %1: it is not a WAV file we can read").arg(name));
    const double start = std::isfinite(fromSeconds) ? std::max(0.0, fromSeconds) : 0.0;
    m_nextFrame = std::min<std::uint64_t>(std::uint64_t(start * m_layout.sampleRate), m_layout.frames());
    if (!m_file.seek(qint64(m_layout.dataOffset + m_nextFrame * m_layout.bytesPerFrame())))
        return fail(QStringLiteral("We could not read %1: %2").arg(name, m_file.errorString()));
    m_sessionOffset = sessionTimeOfFileStart;

    m_outputError.clear();
    const bool ready = m_output->isInitialized() ? m_output->setSourceSampleRate(m_layout.sampleRate)
                                                 : m_output->initialize(m_layout.sampleRate, 512);
    if (!ready || !m_output->start())
        return fail(QStringLiteral("We could not play %1: %2")
                        .arg(name, m_outputError.isEmpty() ? QStringLiteral("the audio output is not available")
                                                           : m_outputError));
    m_playing = true;
    pump();
    m_timer.start();
    qInfo().noquote() << "ReviewAudioPlayer: We are playing" << name << "from" << start << "s";
    emit started();
    return true;
}

void ReviewAudioPlayer::stop()
{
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
    const double pending = double(m_output->ringBuffer()->availableRead()) / streamRate;
    return m_sessionOffset + double(m_nextFrame) / std::max(1u, m_layout.sampleRate) - pending;
}

void ReviewAudioPlayer::pump()
{
    if (!m_playing)
        return;
    const std::size_t ahead = std::size_t(kQueueAheadSeconds * std::max(1u, m_output->streamSampleRate()));
    const std::size_t frameBytes = m_layout.bytesPerFrame();
    while (m_output->ringBuffer()->availableRead() < ahead && m_nextFrame < m_layout.frames()) {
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
    if (m_nextFrame >= m_layout.frames() && m_output->ringBuffer()->isEmpty())
        stop();
}

} // namespace vesk::halvane
