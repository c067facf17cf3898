/*
 * Keeps tiles in a list ordered by use, with a hash from key to list position, so lookup,
 * promotion and eviction from the back each take constant time.
 */
#include "widgets/SpectrogramTileCache.h"

#include <algorithm>

namespace vesk::halvane {

SpectrogramTileCache::SpectrogramTileCache(std::size_t budgetBytes)
    : m_budget(std::max(budgetBytes, SpectrogramTile::bytes()))
{
}

std::shared_ptr<const SpectrogramTile> SpectrogramTileCache::find(const SpectrogramTileKey &key)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.cend())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, it.value());
    return m_order.front();
}

std::shared_ptr<const SpectrogramTile> SpectrogramTileCache::peek(const SpectrogramTileKey &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.cend() ? nullptr : *it.value();
}

void SpectrogramTileCache::insert(std::shared_ptr<const SpectrogramTile> tile)
{
    // A duplicate key is ignored, leaving the cached tile and its place.
    if (!tile || m_index.contains(tile->key))
        return;
    m_order.push_front(std::move(tile));
    m_index.insert(m_order.front()->key, m_order.begin());
    while (bytes() > m_budget) {
        m_index.remove(m_order.back()->key);
        m_order.pop_back();
    }
}

void SpectrogramTileCache::clear()
{
    m_index.clear();
    m_order.clear();
}

} // namespace vesk::halvane
