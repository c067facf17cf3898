#include "audio/AudioOutputManager.h"

#include <QDebug>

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

AudioOutputManager::AudioOutputManager(QObject *parent) : QObject(parent)
{
    qInfo() << "AudioOutputManager: We initialized the audio output manager";
}

AudioOutputManager::~AudioOutputManager()
{
    shutdown();
}

bool AudioOutputManager::initialize(unsigned int sampleRate, unsigned int bufferSize)
{
    if (m_initialized) {
        if (sampleRate == m_sampleRate) {
            qWarning() << "AudioOutputManager: We are already initialized";
            return true;
        }
        return reopenStream(sampleRate, bufferSize);
    }

    m_sampleRate = sampleRate;
    quietAudioBackends();
    const PaError error = Pa_Initialize();
    if (error != paNoError) {
        reportError(QStringLiteral("We failed to initialize PortAudio: %1").arg(errorText(error)));
        return false;
    }
    if (!openStream(sampleRate, bufferSize)) {
        Pa_Terminate();
        return false;
    }
    m_initialized = true;
    qInfo() << "AudioOutputManager: We initialized PortAudio at" << sampleRate
            << "Hz with buffer size" << bufferSize;
    return true;
}

bool AudioOutputManager::openStream(unsigned int sampleRate, unsigned int bufferSize)
{
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        reportError(QStringLiteral("We could not find a default audio output device"));
        return false;
    }
    PaStreamParameters output{};
    output.device = device;
    output.channelCount = 1;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowOutputLatency;
    output.hostApiSpecificStreamInfo = nullptr;

    const PaError error = Pa_OpenStream(&m_stream, nullptr, &output, sampleRate, bufferSize,
                                        paClipOff, &AudioOutputManager::paCallback, this);
    if (error != paNoError) {
        m_stream = nullptr;
        reportError(QStringLiteral("We failed to open audio stream: %1").arg(errorText(error)));
        return false;
    }
    return true;
}

bool AudioOutputManager::reopenStream(unsigned int sampleRate, unsigned int bufferSize)
{
    const bool wasPlaying = m_playing.load();
    if (wasPlaying)
        Pa_StopStream(m_stream);
    Pa_CloseStream(m_stream);
    m_stream = nullptr;
    // Neither side is active now; samples queued for the old rate would play at the
    // wrong pitch.
    m_ringBuffer.clear();
    m_sampleRate = sampleRate;

    if (!openStream(sampleRate, bufferSize)) {
        Pa_Terminate();
        m_initialized = false;
        if (wasPlaying) {
            m_playing = false;
            emit playbackStopped();
        }
        return false;
    }
    qInfo() << "AudioOutputManager: We reopened the audio stream at" << sampleRate
            << "Hz with buffer size" << bufferSize;

    if (wasPlaying) {
        const PaError error = Pa_StartStream(m_stream);
        if (error != paNoError) {
            m_playing = false;
            reportError(QStringLiteral("We failed to start audio stream: %1").arg(errorText(error)));
            emit playbackStopped();
        }
    }
    return true;
}

bool AudioOutputManager::start()
{
    if (!m_initialized || !m_stream) {
        reportError(QStringLiteral("We cannot start playback without initialization"));
        return false;
    }
    const PaError error = Pa_StartStream(m_stream);
    if (error != paNoError) {
        reportError(QStringLiteral("We failed to start audio stream: %1").arg(errorText(error)));
        return false;
    }
    m_playing = true;
    emit playbackStarted();
    qInfo() << "AudioOutputManager: We started audio playback";
    return true;
}

void AudioOutputManager::stop()
{
    if (!m_playing.load())
        return;
    // Stopping (not aborting) lets the buffers already handed to the device play out.
    Pa_StopStream(m_stream);
    m_playing = false;
    emit playbackStopped();
    qInfo() << "AudioOutputManager: We stopped audio playback";
}

void AudioOutputManager::shutdown()
{
    stop();
    if (m_stream) {
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }
    if (m_initialized) {
        Pa_Terminate();
        m_initialized = false;
        qInfo() << "AudioOutputManager: We shut down PortAudio";
    }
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
