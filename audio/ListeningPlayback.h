#pragma once

#include "audio/AudioRingBuffer.h"
#include "audio/ListeningChain.h"
#include "audio/ListeningSettings.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vesk::halvane {

// What a stretch is played from: its samples and, when a quiet stretch was picked, that
// stretch's samples for the noise profile.
struct ListeningMaterial
{
    std::shared_ptr<const std::vector<float>> stretch;
    std::vector<float> noise;
    double sampleRate = 0.0;
};

// Reads the material on the playback's thread; false with a sentence in `error` when it cannot.
using ListeningLoader = std::function<bool(ListeningMaterial &material, QString &error)>;

// The listening chain's shell on a thread of its own: loads the stretch, measures the noise
// profile and keeps a queue of processed audio filled a little ahead, which the player (on
// its own thread) drains into the audio output. Commands arrive queued; nothing here waits
// for the thread that gave them.
class ListeningPlayback : public QObject
{
    Q_OBJECT

public:
    static constexpr double kQueueSeconds = 0.15;
    static constexpr int kFillIntervalMs = 10;
    static constexpr std::size_t kQueueCapacity = 1 << 16; // kQueueSeconds at up to 192 kHz

    explicit ListeningPlayback(QObject *parent = nullptr);
    ~ListeningPlayback() override;

    // The processed audio; this object is its only producer, the player its only consumer.
    // Read it only between `ready` and the next begin().
    AudioRingBuffer *queue() const { return m_queue.get(); }
    // The stretch's length in samples (after `ready`).
    std::size_t stretchLength() const { return m_length.load(); }

public slots:
    void begin(const vesk::halvane::ListeningLoader &loader, const vesk::halvane::ListeningSettings &settings,
               quint64 generation);
    void change(const vesk::halvane::ListeningSettings &settings);
    void end();

signals:
    // The first audio is queued; `sampleRate` is the stretch's.
    void ready(double sampleRate, bool noiseReduction, quint64 generation);
    void failed(const QString &message, quint64 generation);
    // All of a stretch that does not loop is queued.
    void drained(quint64 generation);

private:
    void fill();

    dsp::ListeningChain m_chain;
    std::unique_ptr<AudioRingBuffer> m_queue;
    std::vector<float> m_block;
    std::size_t m_ahead = 0; // how much to keep queued
    QTimer *m_timer = nullptr;
    std::atomic<std::size_t> m_length{0};
    quint64 m_generation = 0;
    bool m_running = false;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::ListeningLoader)
Q_DECLARE_METATYPE(vesk::halvane::ListeningSettings)
