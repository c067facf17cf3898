#include "widgets/SteadyLabelPlace.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

namespace vesk::halvane {

SteadyLabelPlace::SteadyLabelPlace(QLabel *label, QWidget *parent) : QWidget(parent), m_label(label)
{
    m_label->setParent(this);
    // The label is not in a layout of ours: its requests for room end here.
    m_room = m_label->sizeHint();
    setSizePolicy(m_label->sizePolicy());
    // Opaque: the label's rounded corners show this place's background, not its parents'.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SteadyLabelPlace::reserveRoomFor(const QStringList &texts)
{
    const QString shown = m_label->text();
    for (const QString &text : texts) {
        m_label->setText(text);
        m_room = m_room.expandedTo(m_label->sizeHint());
    }
    m_label->setText(shown);
    updateGeometry();
}

QSize SteadyLabelPlace::sizeHint() const
{
    return m_room;
}

QSize SteadyLabelPlace::minimumSizeHint() const
{
    return m_room;
}

void SteadyLabelPlace::resizeEvent(QResizeEvent *)
{
    m_label->setGeometry(rect());
}

void SteadyLabelPlace::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
}

} // namespace vesk::halvane
