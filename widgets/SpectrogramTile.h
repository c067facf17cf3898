#pragma once

#include <QHashFunctions>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::halvane {

class SpectrogramKernel;
class WavSliceReader;

// Which stretch of a recording a tile covers. At zoom level L a column stands for 2^L frames
// (its hop) and is the spectrum of one window centred in its stretch, so a screen costs one
// transform per column whatever the zoom: an hour seen whole is a few thousand transforms.
struct SpectrogramTileKey
{
    int level = 0;
    std::int64_t index = 0; // tile index at that level: columns [index × kColumns, +kColumns)

    friend bool operator==(const SpectrogramTileKey &a, const SpectrogramTileKey &b)
    {
        return a.level == b.level && a.index == b.index;
    }
};

inline size_t qHash(const SpectrogramTileKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.level, key.index);
}

struct SpectrogramTile
{
    static constexpr int kColumns = 256;
    static constexpr int kMaxLevel = 30;

    SpectrogramTileKey key;
    std::vector<float> db; // kColumns × SpectrogramKernel::kBins, one column after another

    static std::int64_t hop(int level) { return std::int64_t(1) << level; }
    // The finest level whose hop is not above `framesPerPixel`.
    static int levelFor(double framesPerPixel);
    // The column of `level` whose stretch holds `frame` (columns cover [c × hop, (c + 1) × hop)).
    static std::int64_t columnAt(int level, double frame);
    static std::size_t bytes();
};

// Fills `tile` for `key` from `reader` (whose layout gives the rate). `scratch` is reused
// between calls. False when the file could not be read.
bool computeSpectrogramTile(WavSliceReader &reader, SpectrogramKernel &kernel, const SpectrogramTileKey &key,
                            std::vector<float> &scratch, SpectrogramTile &tile);

} // namespace vesk::halvane
