/*
 * Maps zoom to a power-of-two hop and frames to columns, and fills a tile's 256 dB columns with
 * the kernel, reading one span when windows overlap and each window alone otherwise.
 */
#include "widgets/SpectrogramTile.h"

#include "session/WavSliceReader.h"
#include "widgets/SpectrogramKernel.h"

#include <cmath>

namespace vesk::halvane {

int SpectrogramTile::levelFor(double framesPerPixel)
{
    // One frame per pixel or finer, and NaN, use level 0; e.g. 1500 frames per pixel gives
    // floor(log2 1500) = 10, a hop of 1024.
    if (!(framesPerPixel > 1.0))
        return 0;
    return std::min(kMaxLevel, int(std::floor(std::log2(framesPerPixel))));
}

std::int64_t SpectrogramTile::columnAt(int level, double frame)
{
    return std::int64_t(std::floor(frame / double(hop(level))));
}

std::size_t SpectrogramTile::bytes()
{
    // The size counted against the cache budget: the struct plus 256 × 512 floats, 512 KiB of dB
    // data.
    return sizeof(SpectrogramTile) + std::size_t(kColumns) * SpectrogramKernel::kBins * sizeof(float);
}

bool computeSpectrogramTile(WavSliceReader &reader, SpectrogramKernel &kernel, const SpectrogramTileKey &key,
                            std::vector<float> &scratch, SpectrogramTile &tile)
{
    constexpr std::int64_t n = std::int64_t(SpectrogramKernel::kFftSize);
    const std::int64_t hop = SpectrogramTile::hop(key.level);
    tile.key = key;
    tile.db.resize(std::size_t(SpectrogramTile::kColumns) * SpectrogramKernel::kBins);
    const std::int64_t firstColumn = key.index * SpectrogramTile::kColumns;
    // A column's window is centred in its stretch of `hop` frames.
    const auto windowStart = [&](std::int64_t column) { return column * hop + hop / 2 - n / 2; };
    bool ok = true;
    if (hop <= n) {
        // Windows overlap or touch: one read serves the whole tile.
        const std::int64_t from = windowStart(firstColumn);
        // With hop 256 the span is 255 × 256 + 1024 = 66304 frames, and column c's window starts c
        // × hop into it.
        const std::int64_t span = (SpectrogramTile::kColumns - 1) * hop + n;
        scratch.resize(std::size_t(span));
        ok = reader.read(from, std::size_t(span), scratch.data());
        for (int c = 0; c < SpectrogramTile::kColumns; ++c)
            kernel.column(scratch.data() + c * hop, tile.db.data() + std::size_t(c) * SpectrogramKernel::kBins);
    } else {
        // Far apart: read only the windows, never the audio between them.
        scratch.resize(std::size_t(n));
        const std::int64_t frames = reader.frames();
        for (int c = 0; c < SpectrogramTile::kColumns; ++c) {
            float *out = tile.db.data() + std::size_t(c) * SpectrogramKernel::kBins;
            const std::int64_t start = windowStart(firstColumn + c);
            // Windows that start past the end are filled with the floor without a read.
            if (start >= frames) {
                std::fill(out, out + SpectrogramKernel::kBins, SpectrogramKernel::kFloorDb);
                continue;
            }
            ok = reader.read(start, std::size_t(n), scratch.data()) && ok;
            kernel.column(scratch.data(), out);
        }
    }
    return ok;
}

} // namespace vesk::halvane
