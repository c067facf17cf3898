#include "audio/AudioOutputManager.h"

#include <QDebug>
#include <QStringList>

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vesk::halvane {

namespace {

void ignoreAlsaMessage(const char *, int, const char *, int, const char *, ...) {}
void ignoreJackMessage(const char *) {}

// PortAudio probes every ALSA device and the JACK server when it starts; on a machine
// without a sound card or a JACK server both libraries print dozens of lines to stderr.
// Their messages are dropped; our own log lines still say when something fails.
void quietAudioBackends()
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&ignoreAlsaMessage);
        // libjack is loaded as PortAudio's dependency when PortAudio was built with JACK.
        // Look its setters up instead of linking it, so a PortAudio without JACK still works.
        using MessageSetter = void (*)(void (*)(const char *));
        for (const char *name : {"jack_set_error_function", "jack_set_info_function"}) {
            if (void *symbol = dlsym(RTLD_DEFAULT, name))
                reinterpret_cast<MessageSetter>(symbol)(&ignoreJackMessage);
        }
    });
}

QString errorText(PaError error)
{
    return QString::fromUtf8(Pa_GetErrorText(error));
}

} // namespace

AudioOutputManager::AudioOutputManager(QObject *parent) : QObject(parent), m_watchdog(this)
{
    m_watchdog.setInterval(kWatchdogIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &AudioOutputManager::checkStream);
    qInfo() << "AudioOutputManager: We initialized the audio output manager";
}

AudioOutputManager::~AudioOutputManager()
{
    shutdown();
}

bool AudioOutputManager::initialize(unsigned int sampleRate, unsigned int bufferSize)
{
    if (m_initialized) {
        if (sampleRate == m_sourceRate) {
            qWarning() << "AudioOutputManager: We are already initialized";
            return true;
        }
        m_bufferSize = bufferSize;
        return setSourceSampleRate(sampleRate);
    }
    m_configured = true;
    m_sourceRate = sampleRate;
    m_bufferSize = bufferSize;
    return openOutput(false);
}

bool AudioOutputManager::setSourceSampleRate(unsigned int sampleRate)
{
    m_sourceRate = sampleRate;
    if (!m_configured)
        return false;
    if (!m_initialized)
        return openOutput(false);
    if (sampleRate == m_streamRate) {
        // The stream already runs at this rate (perhaps as an earlier fallback).
        m_converter.configure(sampleRate, sampleRate);
        return true;
    }
    // Also when the stream runs at a fallback rate: the device may take this rate now.
    return openOutput(true);
}

bool AudioOutputManager::openOutput(bool reopening)
{
    const bool wasPlaying = m_playing.load();
    if (reopening) {
        m_watchdog.stop();
        if (wasPlaying)
            Pa_StopStream(m_stream);
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
        m_playing = false;
    } else {
        quietAudioBackends();
        const PaError error = Pa_Initialize();
        if (error != paNoError) {
            reportError(QStringLiteral("We failed to initialize PortAudio: %1").arg(errorText(error)));
            return false;
        }
    }
    // Neither side is active now; samples queued for the old rate would play at the
    // wrong pitch.
    m_ringBuffer.clear();
    m_streamRate = 0;

    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    bool opened = false;
    if (device == paNoDevice)
        reportError(QStringLiteral("We could not find a default audio output device"));
    else if (m_sourceRate == 0)
        reportError(QStringLiteral("We cannot play audio at 0 Hz"));
    else
        opened = openStreamAtSomeRate(device);
    if (!opened) {
        Pa_Terminate();
        m_initialized = false;
        if (wasPlaying)
            emit playbackStopped();
        return false;
    }

    m_initialized = true;
    m_deviceLost = false;
    if (reopening)
        qInfo() << "AudioOutputManager: We reopened the audio stream at" << m_streamRate
                << "Hz with buffer size" << m_bufferSize;
    else
        qInfo() << "AudioOutputManager: We initialized PortAudio at" << m_streamRate
                << "Hz with buffer size" << m_bufferSize;
    if (m_streamRate != m_sourceRate)
        emit streamRateFallbackUsed(m_sourceRate, m_streamRate);

    if (m_wantPlaying) {
        if (startStream()) {
            if (!wasPlaying) {
                emit playbackStarted();
                qInfo() << "AudioOutputManager: We started audio playback";
            }
        } else if (wasPlaying) {
            emit playbackStopped();
        }
    }
    return true;
}

bool AudioOutputManager::openStreamAtSomeRate(PaDeviceIndex device)
{
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    PaStreamParameters output{};
    output.device = device;
    output.channelCount = 1;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = info ? info->defaultLowOutputLatency : 0.05;
    output.hostApiSpecificStreamInfo = nullptr;

    // The source rate first; then what the device calls its own rate, then the two rates
    // nearly every device accepts.
    std::vector<unsigned int> rates{m_sourceRate};
    const double deviceRate = info ? info->defaultSampleRate : 0.0;
    for (double rate : {deviceRate, 48000.0, 44100.0}) {
        const auto candidate = static_cast<unsigned int>(std::lround(std::max(0.0, rate)));
        if (candidate > 0 && std::find(rates.begin(), rates.end(), candidate) == rates.end())
            rates.push_back(candidate);
    }

    QString firstError;
    QStringList tried;
    for (unsigned int rate : rates) {
        const PaError error = Pa_OpenStream(&m_stream, nullptr, &output, rate, m_bufferSize,
                                            paClipOff, &AudioOutputManager::paCallback, this);
        if (error != paNoError) {
            m_stream = nullptr;
            if (firstError.isEmpty())
                firstError = errorText(error);
            tried << QString::number(rate);
            continue;
        }
        if (!m_converter.configure(m_sourceRate, rate)) {
            Pa_CloseStream(m_stream);
            m_stream = nullptr;
            tried << QString::number(rate);
            continue;
        }
        if (rate != m_sourceRate)
            qWarning().noquote() << "AudioOutputManager: We could not open the audio stream at"
                                 << m_sourceRate << "Hz (" + firstError + "); we play at" << rate
                                 << "Hz and convert";
        m_streamRate = rate;
        return true;
    }
    reportError(QStringLiteral("We failed to open audio stream: %1. We tried %2 Hz and will try "
                               "again when playback starts or the sample rate changes.")
                    .arg(firstError.isEmpty() ? QStringLiteral("no usable sample rate") : firstError,
                         tried.join(QStringLiteral(", "))));
    return false;
}

bool AudioOutputManager::startStream()
{
    const PaError error = Pa_StartStream(m_stream);
    if (error != paNoError) {
        reportError(QStringLiteral("We failed to start audio stream: %1").arg(errorText(error)));
        return false;
    }
    m_playing = true;
    m_lastCallbacks = m_callbacks.load(std::memory_order_relaxed);
    m_stalledMs = 0;
    m_watchdog.start();
    return true;
}

bool AudioOutputManager::start()
{
    if (!m_configured) {
        reportError(QStringLiteral("We cannot start playback without initialization"));
        return false;
    }
    m_wantPlaying = true;
    // A failed open or a lost device is retried here; opening starts the stream.
    if (!m_initialized)
        return openOutput(false) && m_playing.load();
    if (!startStream())
        return false;
    emit playbackStarted();
    qInfo() << "AudioOutputManager: We started audio playback";
    return true;
}

void AudioOutputManager::stop()
{
    m_wantPlaying = false;
    if (!m_playing.load())
        return;
    m_watchdog.stop();
    // Stopping (not aborting) lets the buffers already handed to the device play out.
    Pa_StopStream(m_stream);
    m_playing = false;
    emit playbackStopped();
    qInfo() << "AudioOutputManager: We stopped audio playback";
}

void AudioOutputManager::shutdown()
{
    stop();
    closeOutput();
    m_configured = false;
    m_deviceLost = false;
}

void AudioOutputManager::closeOutput()
{
    if (m_stream) {
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }
    m_streamRate = 0;
    if (m_initialized) {
        Pa_Terminate();
        m_initialized = false;
        qInfo() << "AudioOutputManager: We shut down PortAudio";
    }
}

void AudioOutputManager::checkStream()
{
    if (!m_playing.load() || !m_stream)
        return;
    // PortAudio ends a stream whose device failed (its callback thread stops and the stream
    // turns inactive); a device that hangs instead leaves the callback count still.
    const std::uint64_t callbacks = m_callbacks.load(std::memory_order_relaxed);
    const bool active = Pa_IsStreamActive(m_stream) == 1;
    if (active && callbacks != m_lastCallbacks) {
        m_lastCallbacks = callbacks;
        m_stalledMs = 0;
        return;
    }
    if (active) {
        m_stalledMs += kWatchdogIntervalMs;
        if (m_stalledMs < kStalledCallbackMs)
            return;
    }
    loseDevice();
}

void AudioOutputManager::loseDevice()
{
    m_watchdog.stop();
    m_playing = false;
    // Closing aborts the dead stream; terminating makes the next attempt list the devices
    // afresh, so a device or sound server that came back is found.
    Pa_CloseStream(m_stream);
    m_stream = nullptr;
    Pa_Terminate();
    m_initialized = false;
    m_streamRate = 0;
    m_deviceLost = true;
    m_ringBuffer.clear();
    reportError(QStringLiteral("We lost the audio output device and stopped playback. We will try "
                               "to reopen it when playback starts or the sample rate changes."));
    emit deviceLost();
    emit playbackStopped();
}

std::size_t AudioOutputManager::writeAudio(const float *data, std::size_t count)
{
    std::size_t queued = 0;
    m_converter.process(data, count,
                        [this, &queued](const float *samples, std::size_t n) { queued += m_ringBuffer.write(samples, n); });
    return queued;
}

std::size_t AudioOutputManager::writeAudio(const std::vector<float> &samples)
{
    return writeAudio(samples.data(), samples.size());
}

void AudioOutputManager::setVolume(float volume)
{
    // NaN would pass the clamp and silence (or poison) every buffer: keep the last volume.
    if (std::isnan(volume))
        return;
    m_volume.store(std::clamp(volume, 0.0f, 1.0f));
}

void AudioOutputManager::setMuted(bool muted)
{
    m_muted.store(muted);
}

void AudioOutputManager::reportError(const QString &message)
{
    qWarning().noquote() << "AudioOutputManager:" << message;
    emit errorOccurred(message);
}

int AudioOutputManager::paCallback(const void *, void *output, unsigned long frameCount,
                                   const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags,
                                   void *userData)
{
    auto *self = static_cast<AudioOutputManager *>(userData);
    self->m_callbacks.fetch_add(1, std::memory_order_relaxed);
    const float gain = self->m_muted.load(std::memory_order_relaxed)
                           ? 0.0f
                           : self->m_volume.load(std::memory_order_relaxed);
    renderOutput(self->m_ringBuffer, static_cast<float *>(output), frameCount, gain);
    return paContinue;
}

void AudioOutputManager::renderOutput(AudioRingBuffer &ring, float *output,
                                      std::size_t frameCount, float gain)
{
    const std::size_t queued = ring.read(output, frameCount);
    // An underrun plays silence rather than repeating stale samples.
    std::fill(output + queued, output + frameCount, 0.0f);
    for (std::size_t i = 0; i < frameCount; ++i)
        output[i] *= gain;
}

} // namespace vesk::halvane
