#pragma once

#include "widgets/SpectrogramTile.h"
#include "widgets/SpectrogramTileCache.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vesk::halvane {

// Computes the spectrogram tiles of one WAV file on threads of its own and keeps them in a
// bounded cache. Everything the GUI thread calls returns at once: the file is opened, and
// each tile is read and transformed, on the source's pool; results come back as signals.
class SpectrogramTileSource : public QObject
{
    Q_OBJECT

public:
    // 128 tiles of 512 KiB: a screen needs a handful at its level, the rest keep zooming back
    // and forth and the stand-ins of coarser levels at hand.
    static constexpr std::size_t kDefaultBudgetBytes = std::size_t(64) << 20;
    static constexpr int kThreads = 2;

    explicit SpectrogramTileSource(std::size_t budgetBytes = kDefaultBudgetBytes, QObject *parent = nullptr);
    // Drops queued work and waits for the tiles being computed.
    ~SpectrogramTileSource() override;

    // Forgets the current file and its tiles, then opens `path` (empty: none). `opened` or
    // `failed` follows.
    void setFile(const QString &path);
    QString file() const { return m_path; }
    bool isOpen() const { return m_rate > 0; }
    std::uint32_t sampleRate() const { return m_rate; }
    std::int64_t frames() const { return m_frames; }

    // A computed tile (marked as just used), or null.
    std::shared_ptr<const SpectrogramTile> tile(const SpectrogramTileKey &key) { return m_cache.find(key); }
    std::shared_ptr<const SpectrogramTile> cachedTile(const SpectrogramTileKey &key) const
    {
        return m_cache.peek(key);
    }
    // Queues a tile that is neither cached nor queued; nothing before the file is open.
    void request(const SpectrogramTileKey &key);
    // Forgets queued tiles not yet started: the view has moved on.
    void dropRequests();
    int pendingCount() const { return int(m_pending.size()); }
    const SpectrogramTileCache &cache() const { return m_cache; }

signals:
    void opened();
    void failed(const QString &message);
    void tileReady();

private:
    void onTile(quint64 generation, std::shared_ptr<const SpectrogramTile> tile, bool ok);

    QThreadPool m_pool; // never the global pool: Qt paints with it
    SpectrogramTileCache m_cache;
    QSet<SpectrogramTileKey> m_pending;
    QString m_path;
    quint64 m_generation = 0; // results of an earlier file are dropped
    std::uint32_t m_rate = 0;
    std::int64_t m_frames = 0;
    bool m_reportedFailure = false;
};

} // namespace vesk::halvane
