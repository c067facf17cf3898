#pragma once

#include "audio/AudioRingBuffer.h"

#include <QObject>
#include <QString>

#include <portaudio.h>

#include <atomic>
#include <cstddef>

namespace vesk::halvane {

// Plays demodulated audio on the default output device: a mono float PortAudio stream
// whose callback drains the ring buffer, applies volume and mute, and pads underruns with
// silence. The GUI thread is the ring buffer's only producer, the callback its only consumer.
class AudioOutputManager : public QObject
{
    Q_OBJECT

public:
    explicit AudioOutputManager(QObject *parent = nullptr);
    ~AudioOutputManager() override;

    // Opens the stream at `sampleRate`. Called again with another rate, it reopens the
    // stream at that rate and keeps the playback state, volume and mute; audio still queued
    // for the old rate is dropped. Called again with the same rate, it changes nothing.
    bool initialize(unsigned int sampleRate, unsigned int bufferSize);
    bool start();
    void stop();
    void shutdown();

    bool isPlaying() const { return m_playing.load(); }
    bool isInitialized() const { return m_initialized; }
    unsigned int sampleRate() const { return m_sampleRate; }
    AudioRingBuffer *ringBuffer() { return &m_ringBuffer; }

    void setVolume(float volume);
    float volume() const { return m_volume.load(); }
    void setMuted(bool muted);
    bool isMuted() const { return m_muted.load(); }

    // The stream callback; `userData` is the manager.
    static int paCallback(const void *input, void *output, unsigned long frameCount,
                          const PaStreamCallbackTimeInfo *timeInfo,
                          PaStreamCallbackFlags statusFlags, void *userData);
    // The callback's work on one output buffer: queued samples, then silence, times gain.
    // No lock, no allocation, no system call.
    static void renderOutput(AudioRingBuffer &ring, float *output, std::size_t frameCount,
                             float gain);

signals:
    void playbackStarted();
    void playbackStopped();
    void errorOccurred(const QString &message);
    void audioLevelUpdated(float level);

private:
    bool openStream(unsigned int sampleRate, unsigned int bufferSize);
    bool reopenStream(unsigned int sampleRate, unsigned int bufferSize);
    void reportError(const QString &message);

    PaStream *m_stream = nullptr;
    AudioRingBuffer m_ringBuffer{131072};
    std::atomic<float> m_volume{0.8f};
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_playing{false};
    unsigned int m_sampleRate = 16000;
    bool m_initialized = false;

    static_assert(std::atomic<float>::is_always_lock_free,
                  "the audio callback must not take a lock to read the volume");
};

} // namespace vesk::halvane
