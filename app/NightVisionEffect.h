#pragma once

#include <QColor>
#include <QGraphicsEffect>

namespace vesk::halvane {

// Shows a widget in shades of red: each pixel's brightness, in red. Dark stays dark, so a
// dark room stays dark; the green frequency, the waterfall's colours and the meters keep
// their brightness and lose their hue.
class NightVisionEffect : public QGraphicsEffect
{
    Q_OBJECT

public:
    NightVisionEffect(const QColor &red, QObject *parent = nullptr);

    // The colour a pixel of `colour` is shown in.
    static QColor shade(const QColor &colour, const QColor &red);

protected:
    void draw(QPainter *painter) override;

private:
    QColor m_red;
};

} // namespace vesk::halvane
