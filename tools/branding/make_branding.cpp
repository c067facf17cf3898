// Draws the application icon (512 x 512, with alpha) and the splash image (900 x 560,
// opaque) that are compiled into the program. Run once when the artwork changes:
//   make_branding <resources-dir>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>
#include <cstdio>

namespace {

// Palette shared by both images: kNight ends both background gradients, kSignal draws rings, dot
// and traces, kMist the main lettering, and kDeep only tints the footer rule.
const QColor kNight(0x0d, 0x12, 0x26);
const QColor kDeep(0x1a, 0x1a, 0x2e);
const QColor kSignal(0x00, 0xff, 0x88);
const QColor kMist(0xcd, 0xd6, 0xf0);

// A sweep trace: a noise floor with a few carriers, the way the waterfall shows a band.
QPainterPath spectrumTrace(const QRectF &area, int seed)
{
    QPainterPath path;
    const int points = 220;
    // The seed is folded into the start state, so each seed gives its own noise and the same seed
    // always redraws the same path.
    quint32 state = static_cast<quint32>(seed) * 2654435761u + 1u;
    for (int i = 0; i <= points; ++i) {
        // A linear congruential step per point. Only the top eight bits are used, so state >> 24
        // runs from 0 to 255 and the noise floor lies between 0.12 and 0.18 of the height.
        state = state * 1664525u + 1013904223u;
        const double x = area.left() + area.width() * i / points;
        const double t = double(i) / points;
        double level = 0.12 + 0.06 * double(state >> 24) / 255.0;
        // Each carrier adds a Gaussian bump of height 0.65 at its fraction of the width. At 1/55,
        // about 0.018, from its centre the bump has fallen to e^-1 of its peak, which keeps the
        // peaks narrow.
        for (double carrier : {0.18, 0.43, 0.61, 0.83})
            level += 0.65 * std::exp(-std::pow((t - carrier) * 55.0, 2.0));
        // Capping at 1.0 keeps a peak inside the area. y grows downward, hence the subtraction
        // from the bottom.
        const double y = area.bottom() - area.height() * qMin(level, 1.0);
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    return path;
}

QImage makeIcon()
{
    QImage image(512, 512, QImage::Format_ARGB32_Premultiplied);
    // The corners outside the rounded square must end up fully transparent, and a new QImage's
    // pixels are uninitialised.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QRadialGradient back(QPointF(256, 210), 330);
    back.setColorAt(0.0, QColor(0x22, 0x2a, 0x4a));
    back.setColorAt(1.0, kNight);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(16, 16, 480, 480), 96, 96);

    // Concentric rings: a receiver listening outward.
    for (int i = 0; i < 4; ++i) {
        QColor ring = kSignal;
        ring.setAlphaF(0.55 - i * 0.12);
        p.setPen(QPen(ring, 10 - i * 1.5));
        p.setBrush(Qt::NoBrush);
        // Radii run 70, 118, 166, 214 as alpha falls from 0.55 to 0.19 and the pen thins from 10
        // to 5.5. drawArc takes sixteenths of a degree, so each arc spans 30 to 150 degrees above
        // the dot.
        const double r = 70 + i * 48;
        p.drawArc(QRectF(256 - r, 230 - r, 2 * r, 2 * r), 30 * 16, 120 * 16);
    }
    p.setBrush(kSignal);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(256, 230), 22, 22);

    p.setPen(QPen(kSignal, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(spectrumTrace(QRectF(70, 300, 372, 110), 7));

    QFont font(QStringLiteral("DejaVu Sans"), 64, QFont::Bold);
    p.setFont(font);
    p.setPen(kMist);
    p.drawText(QRectF(16, 400, 480, 90), Qt::AlignCenter, QStringLiteral("VH"));
    return image;
}

QImage makeSplash()
{
    // No clear is needed, because the gradient fill below covers the whole opaque image.
    QImage image(900, 560, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient back(0, 0, 0, 560);
    back.setColorAt(0.0, QColor(0x15, 0x1b, 0x36));
    back.setColorAt(1.0, kNight);
    p.fillRect(image.rect(), back);

    // Faint waterfall rows behind the title.
    for (int row = 0; row < 14; ++row) {
        QColor c = kSignal;
        // Fourteen faint traces sit 9 pixels apart, with seeds 3 to 16 and alpha cycling 0.05,
        // 0.07, 0.09, so neighbouring rows differ.
        c.setAlphaF(0.05 + 0.02 * (row % 3));
        p.setPen(QPen(c, 2));
        p.drawPath(spectrumTrace(QRectF(40, 250 + row * 9, 820, 120), row + 3));
    }
    p.setPen(QPen(kSignal, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(spectrumTrace(QRectF(40, 250, 820, 130), 11));

    QFont title(QStringLiteral("DejaVu Sans"), 54, QFont::Bold);
    title.setLetterSpacing(QFont::PercentageSpacing, 108);
    p.setFont(title);
    p.setPen(kMist);
    p.drawText(QRectF(0, 70, 900, 90), Qt::AlignCenter, QStringLiteral("VESK-Halvane"));

    QFont subtitle(QStringLiteral("DejaVu Sans"), 16);
    subtitle.setLetterSpacing(QFont::PercentageSpacing, 115);
    p.setFont(subtitle);
    p.setPen(QColor(0x8f, 0x9b, 0xc4));
    p.drawText(QRectF(0, 160, 900, 40), Qt::AlignCenter,
               QStringLiteral("PARANORMAL INVESTIGATION COMMAND CENTER"));

    QFont small(QStringLiteral("DejaVu Sans"), 11);
    p.setFont(small);
    p.setPen(QColor(0x6a, 0x75, 0x9c));
    p.drawText(QRectF(30, 500, 400, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Orrelin"));
    p.drawText(QRectF(470, 500, 400, 30), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("SDR \u00b7 EMF \u00b7 Voice \u00b7 Transcription"));
    p.setPen(QPen(kDeep.lighter(160), 1));
    p.drawLine(30, 490, 870, 490);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out + QStringLiteral("/icons"));
    QDir().mkpath(out + QStringLiteral("/branding"));
    // The splash is saved as RGB888, so its PNG has no alpha. The && stops at the first failed
    // save, so a failed icon leaves the splash unwritten, and a failed mkpath shows up here as a
    // failed save.
    const bool ok = makeIcon().save(out + QStringLiteral("/icons/icon-512.png"))
                    && makeSplash().convertToFormat(QImage::Format_RGB888)
                           .save(out + QStringLiteral("/branding/splash.png"));
    if (!ok) {
        std::fprintf(stderr, "make_branding: could not write the images into %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
