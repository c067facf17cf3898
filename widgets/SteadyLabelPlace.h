#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

namespace vesk::halvane {

// A fixed place in a layout for a label whose text changes many times a second (the
// frequency being swept, the meter's reading). A label asks its layout for room again with
// every new text, which lays the whole window out anew; in its place it only repaints.
// The place asks its layout once for room for the widest texts it is told of, keeps the
// label at its own size and paints its own background, so that a new text never repaints
// what lies behind it either.
class SteadyLabelPlace : public QWidget
{
    Q_OBJECT

public:
    // Takes the label as its child.
    explicit SteadyLabelPlace(QLabel *label, QWidget *parent = nullptr);

    // Widens the room asked for to hold each text as the label shows it now (its font and
    // style sheet); the room never shrinks.
    void reserveRoomFor(const QStringList &texts);

    QLabel *label() const { return m_label; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_label;
    QSize m_room;
};

} // namespace vesk::halvane
