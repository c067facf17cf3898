#pragma once

#include "audio/AudioRingBuffer.h"
#include "common/SampleRateConverter.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <portaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::halvane {

// Plays demodulated audio on the default output device: a mono float PortAudio stream
// whose callback drains the ring buffer, applies volume and mute, and pads underruns with
// silence. The manager's thread is the ring buffer's only producer, the callback its only consumer.
//
// The producer's audio has a source rate (the profile's audio rate). When the device refuses
// that rate the stream opens at a rate it accepts and writeAudio converts on the way in.
// When no stream can be opened, or the device goes away while playing, the manager says so
// once and tries again at the next start() or setSourceSampleRate().
class AudioOutputManager : public QObject
{
    Q_OBJECT

public:
    explicit AudioOutputManager(QObject *parent = nullptr);
    ~AudioOutputManager() override;

    // Opens the stream for audio at `sampleRate`. Called again with another rate, it works
    // as setSourceSampleRate; called again with the same rate, it changes nothing.
    bool initialize(unsigned int sampleRate, unsigned int bufferSize);
    // The rate of the audio the producer writes. Reopens the stream when it runs at another
    // rate (falling back to a rate the device accepts), or retries opening when an earlier
    // attempt failed or the device was lost; keeps the playback state, volume and mute.
    // Returns whether audio at this rate can be played now. Before the first initialize it
    // only stores the rate.
    bool setSourceSampleRate(unsigned int sampleRate);
    bool start();
    void stop();
    void shutdown();

    bool isPlaying() const { return m_playing.load(); }
    bool isInitialized() const { return m_initialized; }
    // True from the loss of the device while playing until a stream is open again.
    bool isDeviceLost() const { return m_deviceLost; }
    // The source rate, as given to initialize or setSourceSampleRate.
    unsigned int sampleRate() const { return m_sourceRate; }
    // The rate the open stream runs at (0 without a stream); differs from sampleRate() when
    // the device refused the source rate.
    unsigned int streamSampleRate() const { return m_streamRate; }

    // Queues audio at the source rate, converted to the stream rate when they differ.
    // Returns the number of samples queued at the stream rate. The manager's thread only.
    std::size_t writeAudio(const float *data, std::size_t count);
    std::size_t writeAudio(const std::vector<float> &samples);
    // The queue the callback drains. Writing here directly bypasses the rate conversion.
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

    // How often the manager's thread checks that a playing stream is alive, and how long its
    // callback may stay silent before the device counts as lost.
    static constexpr int kWatchdogIntervalMs = 250;
    static constexpr int kStalledCallbackMs = 2000;

signals:
    void playbackStarted();
    void playbackStopped();
    void errorOccurred(const QString &message);
    // The device refused `requestedRate`; the stream runs at `streamRate` and the audio is
    // converted. Emitted each time a stream opens that way.
    void streamRateFallbackUsed(quint32 requestedRate, quint32 streamRate);
    // The stream died while playing (device unplugged, sound server gone). Follows the
    // errorOccurred report and precedes playbackStopped.
    void deviceLost();

private:
    bool openOutput(bool reopening);
    bool openStreamAtSomeRate(PaDeviceIndex device);
    void closeOutput();
    bool startStream();
    void checkStream();
    void loseDevice();
    void reportError(const QString &message);

    PaStream *m_stream = nullptr;
    AudioRingBuffer m_ringBuffer{131072};
    // The source rate to the stream rate, on the producer's side of the ring, so that the
    // callback stays a plain copy.
    SampleRateConverter m_converter;
    std::atomic<float> m_volume{0.8f};
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_playing{false};
    // Counts callbacks, so the manager's thread can tell a stream that stalled.
    std::atomic<std::uint64_t> m_callbacks{0};
    unsigned int m_sourceRate = 16000;
    unsigned int m_streamRate = 0;
    unsigned int m_bufferSize = 512;
    bool m_initialized = false;
    // initialize was asked for and not shut down: failures are retried.
    bool m_configured = false;
    // start was asked for and not stopped: a stream that opens again starts playing.
    bool m_wantPlaying = false;
    bool m_deviceLost = false;
    QTimer m_watchdog;
    std::uint64_t m_lastCallbacks = 0;
    int m_stalledMs = 0;

    static_assert(std::atomic<float>::is_always_lock_free,
                  "the audio callback must not take a lock to read the volume");
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
                  "the audio callback must not take a lock to count itself");
};

} // namespace vesk::halvane
