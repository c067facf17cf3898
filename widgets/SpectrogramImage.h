#pragma once

#include "widgets/SpectrogramPalette.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

namespace vesk::halvane {

// A labelled spectrogram picture of a short stretch of audio, as a clip carries it: the
// spectrum with a frequency axis in kHz on the left and a time axis in session seconds below.
// Computed directly from the samples, on whatever thread calls it (QImage and QPainter only).
class SpectrogramImage
{
public:
    static constexpr int kLeftMargin = 64;
    static constexpr int kBottomMargin = 40;
    static constexpr int kTopMargin = 12;
    static constexpr int kRightMargin = 16;

    // `startSec` is the session time of the first sample; `topHz` 0 shows up to half the rate.
    static QImage render(const std::vector<float> &samples, std::uint32_t rate, double startSec, QSize size,
                         const SpectrogramPalette &palette, double topHz = 0.0);
    static QByteArray png(const QImage &image);
    // Where the spectrum lies inside a picture of `size`.
    static QRect plotArea(QSize size);
};

} // namespace vesk::halvane
