#include "widgets/RepeatingTextLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace vesk::halvane {

RepeatingTextLabel::RepeatingTextLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
}

const QStaticText &RepeatingTextLabel::laidOut(const QString &text)
{
    auto found = m_texts.find(text);
    if (found != m_texts.end())
        return *found;
    if (m_texts.size() >= kMaxTexts)
        m_texts.clear();
    QStaticText laid(text);
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), font());
    return *m_texts.insert(text, laid);
}

void RepeatingTextLabel::paintEvent(QPaintEvent *)
{
    // The label's own frame, margins, alignment and colour, as QLabel draws plain text.
    QPainter painter(this);
    drawFrame(&painter);
    const int m = margin();
    QRect area = contentsRect().adjusted(m, m, -m, -m);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    // A framed label without an indent of its own keeps half an "x" from the edges it is
    // aligned to.
    int inset = indent();
    if (inset < 0 && frameWidth() != 0)
        inset = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - m;
    if (inset > 0) {
        if (align & Qt::AlignLeft)
            area.setLeft(area.left() + inset);
        if (align & Qt::AlignRight)
            area.setRight(area.right() - inset);
        if (align & Qt::AlignTop)
            area.setTop(area.top() + inset);
        if (align & Qt::AlignBottom)
            area.setBottom(area.bottom() - inset);
    }
    const QStaticText &text = laidOut(QLabel::text());
    const QRect at = QStyle::alignedRect(layoutDirection(), align, text.size().toSize(), area);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawStaticText(at.topLeft(), text);
}

void RepeatingTextLabel::changeEvent(QEvent *event)
{
    // A new font (or a style sheet that sets one) lays every text out differently.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_texts.clear();
    QLabel::changeEvent(event);
}

} // namespace vesk::halvane
