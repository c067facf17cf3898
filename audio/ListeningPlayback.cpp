/*
 * Runs the listening chain from a timer. begin() loads the material through the loader, measures a
 * noise profile from the quiet samples, starts the chain and fills the queue once before the timer
 * takes over. On each tick, fill() tops the queue up to m_ahead samples and emits drained once the
 * chain has finished. end() and a failed begin() leave m_running false, which makes change() and
 * fill() do nothing. The generation given to begin() is passed back in ready, failed and drained.
 */
#include "audio/ListeningPlayback.h"

#include <QtDebug>

#include <cmath>

namespace vesk::halvane {

ListeningPlayback::ListeningPlayback(QObject *parent)
    : QObject(parent)
    , m_queue(std::make_unique<AudioRingBuffer>(kQueueCapacity))
    , m_timer(new QTimer(this))
{
    qRegisterMetaType<ListeningLoader>();
    qRegisterMetaType<ListeningSettings>();
    m_timer->setInterval(kFillIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &ListeningPlayback::fill);
}

ListeningPlayback::~ListeningPlayback() = default;

void ListeningPlayback::begin(const ListeningLoader &loader, const ListeningSettings &settings, quint64 generation)
{
    // Stops any earlier playback first, so a failed load leaves nothing running.
    end();
    m_generation = generation;
    ListeningMaterial material;
    QString error;
    // Written as !(rate > 0) so that a NaN rate is rejected as well as zero and negative ones.
    if (!loader || !loader(material, error) || !material.stretch || material.stretch->empty()
        || !(material.sampleRate > 0.0)) {
        // A loader that failed without a message, or that returned an empty stretch or an unusable
        // rate, gets this sentence.
        if (error.isEmpty())
            error = QStringLiteral("We could not play the selection: it holds no audio");
        qWarning().noquote() << "ListeningPlayback:" << error;
        emit failed(error, generation);
        return;
    }
    dsp::NoiseProfile profile;
    if (!material.noise.empty())
        profile = dsp::SpectralSubtractor::measure(material.noise.data(), material.noise.size(), material.sampleRate);
    m_chain.start(material.stretch, material.sampleRate, settings, profile);
    m_length = material.stretch->size();
    // The queue depth in samples for kQueueSeconds at the stretch's rate, capped by the ring
    // buffer. At 48 kHz this is ceil(0.15 · 48000) = 7200; at 192 kHz it is 28800, which still
    // fits in 65536.
    m_ahead = std::min(m_queue->capacity(), std::size_t(std::ceil(kQueueSeconds * material.sampleRate)));
    m_queue->clear();
    // Room never exceeds m_ahead, so m_block always holds what render() is asked for.
    m_block.resize(m_ahead);
    m_running = true;
    // Queues the first audio before ready is emitted.
    fill();
    m_timer->start();
    qInfo().noquote() << "ListeningPlayback: We are playing" << m_length.load() << "samples at" << material.sampleRate
                      << "Hz, speed" << settings.speed << (settings.reverse ? "reversed" : "forwards")
                      << (m_chain.hasNoiseReduction() ? "with a noise profile" : "without a noise profile");
    emit ready(material.sampleRate, m_chain.hasNoiseReduction(), generation);
}

void ListeningPlayback::change(const ListeningSettings &settings)
{
    if (m_running)
        m_chain.change(settings);
}

void ListeningPlayback::end()
{
    m_timer->stop();
    m_running = false;
}

void ListeningPlayback::fill()
{
    if (!m_running)
        return;
    // Only what the queue has room for, so that a change is heard within the queue's length.
    const std::size_t queued = m_queue->availableRead();
    // Writing only `room` keeps the queue at m_ahead or below. With 7200 ahead and 5000 queued,
    // room is 2200; a full queue gives 0 without unsigned underflow.
    const std::size_t room = queued < m_ahead ? m_ahead - queued : 0;
    if (room > 0) {
        const std::size_t made = m_chain.render(m_block.data(), room);
        m_queue->write(m_block.data(), made);
    }
    // Checked even when there was no room. Setting m_running to false makes drained fire once per
    // begin().
    if (m_chain.isFinished()) {
        m_timer->stop();
        m_running = false;
        emit drained(m_generation);
    }
}

} // namespace vesk::halvane
