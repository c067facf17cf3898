/*
 * Owns a private pool of two threads that opens the file and computes tiles, and hands results
 * back to the GUI thread as queued calls. Each setFile bumps a generation number that every job
 * captures, so results for an earlier file are dropped when they arrive. m_pending keeps a key
 * from being queued twice until its result returns, and one failure stops further requests until
 * the next setFile.
 */
#include "widgets/SpectrogramTileSource.h"

#include "session/WavSliceReader.h"
#include "widgets/SpectrogramKernel.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QtDebug>

namespace vesk::halvane {

SpectrogramTileSource::SpectrogramTileSource(std::size_t budgetBytes, QObject *parent)
    : QObject(parent)
    , m_cache(budgetBytes)
{
    m_pool.setMaxThreadCount(kThreads);
    m_pool.setObjectName(QStringLiteral("SpectrogramTileSource"));
}

SpectrogramTileSource::~SpectrogramTileSource()
{
    // clear removes only queued jobs; waitForDone then waits for running ones, which capture this,
    // before the members go.
    m_pool.clear();
    m_pool.waitForDone();
}

void SpectrogramTileSource::setFile(const QString &path)
{
    // Running jobs are not stopped here; the new generation makes their results be ignored.
    m_pool.clear();
    m_pending.clear();
    m_cache.clear();
    m_path = path;
    m_rate = 0;
    m_frames = 0;
    m_reportedFailure = false;
    const quint64 generation = ++m_generation;
    if (path.isEmpty())
        return;
    m_pool.start([this, path, generation] {
        WavSliceReader reader;
        QString error;
        const bool ok = reader.open(path, &error);
        const std::uint32_t rate = reader.sampleRate();
        const std::int64_t frames = reader.frames();
        QMetaObject::invokeMethod(
            this,
            [this, generation, ok, rate, frames, error] {
                // A stale open result would otherwise set the rate and frame count of the earlier
                // file.
                if (generation != m_generation)
                    return;
                if (!ok) {
                    m_reportedFailure = true;
                    qWarning().noquote() << "SpectrogramTileSource:" << error;
                    emit failed(error);
                    return;
                }
                m_rate = rate;
                m_frames = frames;
                emit opened();
            },
            Qt::QueuedConnection);
    });
}

void SpectrogramTileSource::request(const SpectrogramTileKey &key)
{
    // After a read failure the file is left alone until it is set again: no retry storm.
    if (!isOpen() || m_reportedFailure || key.index < 0 || m_pending.contains(key) || m_cache.peek(key))
        return;
    // Removed in onTile or by dropRequests; a dropped key whose job was already running still
    // comes back and is cached.
    m_pending.insert(key);
    const quint64 generation = m_generation;
    // The path is captured by value so a later setFile does not change what a running job reads.
    m_pool.start([this, path = m_path, key, generation] {
        // Each job has its own reader and kernel: they are cheap next to a tile's transforms.
        WavSliceReader reader;
        SpectrogramKernel kernel;
        std::vector<float> scratch;
        auto tile = std::make_shared<SpectrogramTile>();
        const bool ok = reader.open(path) && computeSpectrogramTile(reader, kernel, key, scratch, *tile);
        QMetaObject::invokeMethod(
            this, [this, generation, tile = std::shared_ptr<const SpectrogramTile>(std::move(tile)), ok] {
                onTile(generation, tile, ok);
            },
            Qt::QueuedConnection);
    });
}

void SpectrogramTileSource::dropRequests()
{
    m_pool.clear();
    m_pending.clear();
}

void SpectrogramTileSource::onTile(quint64 generation, std::shared_ptr<const SpectrogramTile> tile, bool ok)
{
    if (generation != m_generation)
        return;
    m_pending.remove(tile->key);
    if (!ok) {
        // Only the first failure per file is reported; later ones are dropped silently.
        if (!m_reportedFailure) {
            m_reportedFailure = true;
            const QString message = QStringLiteral("We could not read %1 for its spectrogram")
                                        .arg(QFileInfo(m_path).fileName());
            qWarning().noquote() << "SpectrogramTileSource:" << message;
            emit failed(message);
        }
        return;
    }
    m_cache.insert(std::move(tile));
    emit tileReady();
}

} // namespace vesk::halvane
