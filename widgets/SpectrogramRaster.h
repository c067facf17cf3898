#pragma once

#include <QImage>
#include <QRect>

#include <functional>

namespace vesk::halvane {

class SpectrogramPalette;

// Paints spectrogram columns into `area` of `image` (32-bit RGB): pixel column x shows the
// spectrum `columnOf(x)` returns (kBins dB values; null paints `empty`), rows run from
// `topHz` at the top down to 0 Hz. A row standing for several bins shows the loudest, so a
// narrow line stays visible however small the picture.
void paintSpectrogramColumns(QImage &image, const QRect &area, double sampleRate, double topHz,
                             const SpectrogramPalette &palette, QRgb empty,
                             const std::function<const float *(int x)> &columnOf);

// The frequency at the middle of pixel row `y` of an area `height` rows high.
double spectrogramRowFrequency(int y, int height, double topHz);

} // namespace vesk::halvane
