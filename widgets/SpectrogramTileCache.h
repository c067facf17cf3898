#pragma once

#include "widgets/SpectrogramTile.h"

#include <QHash>

#include <cstddef>
#include <list>
#include <memory>

namespace vesk::halvane {

// The tiles computed so far, least recently used dropped first once their bytes pass the
// budget. Lives on one thread (the GUI's); the tiles themselves are immutable and shared.
class SpectrogramTileCache
{
public:
    explicit SpectrogramTileCache(std::size_t budgetBytes);

    // The tile, marked as just used, or null.
    std::shared_ptr<const SpectrogramTile> find(const SpectrogramTileKey &key);
    // The tile without marking it used (for looking at coarser stand-ins).
    std::shared_ptr<const SpectrogramTile> peek(const SpectrogramTileKey &key) const;
    void insert(std::shared_ptr<const SpectrogramTile> tile);
    void clear();

    std::size_t budgetBytes() const { return m_budget; }
    std::size_t bytes() const { return m_order.size() * SpectrogramTile::bytes(); }
    std::size_t size() const { return m_order.size(); }

private:
    using Order = std::list<std::shared_ptr<const SpectrogramTile>>;
    std::size_t m_budget;
    Order m_order; // most recently used first
    QHash<SpectrogramTileKey, Order::iterator> m_index;
};

} // namespace vesk::halvane
