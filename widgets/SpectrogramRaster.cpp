/*
 * Turns dB columns into pixels: for the area's height it first works out which FFT bins each row
 * covers, then for each visible x asks columnOf for a spectrum and paints each row with the
 * palette colour of its loudest bin.
 */
#include "widgets/SpectrogramRaster.h"

#include "widgets/SpectrogramKernel.h"
#include "widgets/SpectrogramPalette.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::halvane {

double spectrogramRowFrequency(int y, int height, double topHz)
{
    // Row 0 is the top; e.g. height 100 and top 8000 Hz puts row 99 at 40 Hz and row 0 at 7960 Hz.
    return height > 0 ? topHz * (double(height - y) - 0.5) / double(height) : 0.0;
}

void paintSpectrogramColumns(QImage &image, const QRect &area, double sampleRate, double topHz,
                             const SpectrogramPalette &palette, QRgb empty,
                             const std::function<const float *(int x)> &columnOf)
{
    const QRect target = area.intersected(image.rect());
    // Writing QRgb values directly needs a 32-bit image.
    if (target.isEmpty() || !(sampleRate > 0.0) || image.depth() != 32)
        return;
    // The row tables use the whole area's height, not the clipped target, so rows keep their
    // frequencies when only part of the area is visible.
    const int h = area.height();
    const double binsPerHz = double(SpectrogramKernel::kFftSize) / sampleRate;
    const int lastBin = int(SpectrogramKernel::kBins) - 1;
    // Each row's bins [first, last]: the bins whose centres fall in the row's band.
    std::vector<int> first(static_cast<std::size_t>(h));
    std::vector<int> last(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        // Example: 48 kHz, top 8000 Hz, h = 100: row 0 spans bins 168.96 to 170.67, so a = 169 and
        // b = 170.
        const double low = topHz * double(h - 1 - y) / double(h) * binsPerHz;
        const double high = topHz * double(h - y) / double(h) * binsPerHz;
        int a = int(std::ceil(low));
        int b = int(std::ceil(high)) - 1;
        if (b < a) // finer rows than bins: the bin nearest the row's middle
            a = b = int(std::lround((low + high) / 2.0));
        a = std::clamp(a, 0, lastBin);
        b = std::clamp(b, a, lastBin);
        first[std::size_t(y)] = a;
        last[std::size_t(y)] = b;
    }
    const auto &colours = palette.colours();
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    auto *bits = reinterpret_cast<QRgb *>(image.bits());
    for (int x = target.left(); x <= target.right(); ++x) {
        const float *column = columnOf(x - area.left());
        QRgb *pixel = bits + qsizetype(target.top()) * stride + x;
        for (int y = target.top(); y <= target.bottom(); ++y, pixel += stride) {
            if (!column) {
                *pixel = empty;
                continue;
            }
            const int row = y - area.top();
            const float *bin = column + first[std::size_t(row)];
            float loudest = *bin;
            for (const float *end = column + last[std::size_t(row)]; bin <= end; ++bin)
                loudest = std::max(loudest, *bin);
            *pixel = colours[std::size_t(palette.index(loudest))];
        }
    }
}

} // namespace vesk::halvane
