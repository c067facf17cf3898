/*
 * Draws a widget in red shades only. draw takes the widget's rendered pixmap, turns it to
 * greyscale and multiplies it by the chosen red. shade runs one pixel through the same path, so
 * its result matches what draw paints.
 */
#include "app/NightVisionEffect.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace vesk::halvane {

namespace {

// Brightness first, then tinted by multiplying: black times red is still black.
QImage shaded(const QImage &image, const QColor &red)
{
    // Greyscale is converted back to RGB32 because Multiply works on colour channels; with pure
    // red, a grey of 128 becomes (128, 0, 0), and black stays black.
    QImage out = image.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
    QPainter tint(&out);
    tint.setCompositionMode(QPainter::CompositionMode_Multiply);
    tint.fillRect(out.rect(), red);
    return out;
}

} // namespace

NightVisionEffect::NightVisionEffect(const QColor &red, QObject *parent) : QGraphicsEffect(parent), m_red(red)
{
}

QColor NightVisionEffect::shade(const QColor &colour, const QColor &red)
{
    // A single pixel goes through the same shading as a whole widget, so the colour returned is
    // the one painted.
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(colour);
    return shaded(pixel, red).pixelColor(0, 0);
}

void NightVisionEffect::draw(QPainter *painter)
{
    QPoint offset;
    // Without padding the pixmap is exactly the widget's area; offset is where it sits in device
    // coordinates.
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    // With nothing to draw, nothing is painted.
    if (source.isNull())
        return;
    const QImage image = shaded(source.toImage(), m_red);
    painter->save();
    // The offset is in device coordinates, so the world transform is cleared before drawing; save
    // and restore put it back for later painting.
    painter->setWorldTransform(QTransform());
    painter->drawImage(offset, image);
    painter->restore();
}

} // namespace vesk::halvane
