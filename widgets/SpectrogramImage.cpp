/*
 * Renders a labelled spectrogram picture of an audio clip and encodes pictures as PNG. render
 * fills a white image and computes one spectrum per pixel column of the plot area with
 * SpectrogramKernel. It hands these spectra to paintSpectrogramColumns, then draws the frame, axis
 * ticks and titles around the plot with QPainter. Tick spacing comes from niceStep, sized so that
 * labels do not crowd each other.
 */
#include "widgets/SpectrogramImage.h"

#include "widgets/SpectrogramKernel.h"
#include "widgets/SpectrogramRaster.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vesk::halvane {

namespace {

// 1, 2 or 5 times a power of ten, the smallest at least `least`.
double niceStep(double least)
{
    // least must be positive, and least/power lies in [1, 10): for 0.37 the power is 0.1 and the
    // result is 0.5, while for 0.7 none of 0.1, 0.2 or 0.5 suffices and the fallback gives 1.0.
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= least)
            return m * power;
    return 10.0 * power;
}

} // namespace

QRect SpectrogramImage::plotArea(QSize size)
{
    return QRect(QPoint(0, 0), size).adjusted(kLeftMargin, kTopMargin, -kRightMargin, -kBottomMargin);
}

QImage SpectrogramImage::render(const std::vector<float> &samples, std::uint32_t rate, double startSec, QSize size,
                                const SpectrogramPalette &palette, double topHz)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QRect plot = plotArea(size);
    // An empty plot area, a zero rate or no samples gives a blank white image.
    if (plot.isEmpty() || rate == 0 || samples.empty())
        return image;
    // The frequency axis never goes above half the sample rate.
    const double top = topHz > 0.0 ? std::min(topHz, rate / 2.0) : rate / 2.0;
    const double seconds = double(samples.size()) / rate;

    // One window centred on each pixel column's middle, silence beyond the clip's ends.
    SpectrogramKernel kernel;
    std::vector<float> frame(SpectrogramKernel::kFftSize);
    std::vector<float> column(SpectrogramKernel::kBins);
    const std::int64_t n = std::int64_t(SpectrogramKernel::kFftSize);
    const std::int64_t count = std::int64_t(samples.size());
    paintSpectrogramColumns(image, plot, rate, top, palette, palette.colours()[0], [&](int x) -> const float * {
        // Column x takes the sample under its middle: 48000 samples over 500 columns puts column
        // 0's window centre at sample 48, and positions before 0 or past the end are filled with
        // silence.
        const std::int64_t centre = std::int64_t((x + 0.5) * double(count) / plot.width());
        const std::int64_t from = centre - n / 2;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t at = from + i;
            frame[std::size_t(i)] = at >= 0 && at < count ? samples[std::size_t(at)] : 0.0f;
        }
        kernel.column(frame.data(), column.data());
        return column.data();
    });

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::black);
    painter.drawRect(plot.adjusted(-1, -1, 0, 0));
    const QFontMetrics metrics = painter.fontMetrics();
    // Each frequency tick gets at least two text heights of vertical room.
    const double hzStep = niceStep(top * 2.0 * metrics.height() / plot.height());
    for (double hz = 0.0; hz <= top + 1e-6; hz += hzStep) {
        // 0 Hz maps to plot.top() + height and the top frequency maps to plot.top().
        const double y = plot.bottom() + 1 - hz / top * plot.height();
        painter.drawLine(QPointF(plot.left() - 5, y), QPointF(plot.left() - 1, y));
        painter.drawText(QRectF(0, y - metrics.height() / 2.0, plot.left() - 8, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(hz / 1000.0, 'g', 3));
    }
    // Time ticks get 1.5 times the width of a sample label "0000.000".
    const double tStep = niceStep(seconds * metrics.horizontalAdvance(QStringLiteral("0000.000")) * 1.5 / plot.width());
    // Uses enough decimals to show the step: a 0.5 s step gives 1 decimal and a 2 s step gives 0.
    const int decimals = std::max(0, int(std::ceil(-std::log10(tStep))));
    // Ticks start at the first multiple of tStep at or after startSec, so labels fall on whole
    // multiples of session time; the small epsilons let an end tick through despite rounding.
    for (double t = std::ceil(startSec / tStep) * tStep; t <= startSec + seconds + 1e-9; t += tStep) {
        const double x = plot.left() + (t - startSec) / seconds * plot.width();
        painter.drawLine(QPointF(x, plot.bottom() + 1), QPointF(x, plot.bottom() + 5));
        const QString text = QString::number(t, 'f', decimals);
        const double w = metrics.horizontalAdvance(text);
        painter.drawText(QPointF(x - w / 2.0, plot.bottom() + 6 + metrics.ascent()), text);
    }
    painter.drawText(QRectF(plot.left(), size.height() - metrics.height() - 2, plot.width(), metrics.height()),
                     Qt::AlignCenter, QStringLiteral("session time (s)"));
    // The frequency title is drawn rotated a quarter turn counter-clockwise and centred on the
    // plot's height.
    painter.save();
    painter.translate(metrics.height() / 2.0 + 2, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot.height() / 2.0, -metrics.height() / 2.0, plot.height(), metrics.height()),
                     Qt::AlignCenter, QStringLiteral("frequency (kHz)"));
    painter.restore();
    return image;
}

QByteArray SpectrogramImage::png(const QImage &image)
{
    QByteArray bytes;
    // Encodes into memory through a QBuffer writing into the returned array.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace vesk::halvane
