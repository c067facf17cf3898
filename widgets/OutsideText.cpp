#include "widgets/OutsideText.h"

#include <QLabel>
#include <QTextDocument>

namespace vesk::halvane {

namespace {

bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) // embeddings, overrides, pop
           || (c >= 0x2066 && c <= 0x2069) // isolates
           || c == 0x200E || c == 0x200F || c == 0x061C; // marks
}

} // namespace

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString withoutBidiControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!isBidiControl(c.unicode()))
            out.append(c);
    }
    return out;
}

QString bidiIsolated(const QString &text)
{
    return QChar(0x2068) + withoutBidiControls(text) + QChar(0x2069);
}

void setPlainInformativeText(QMessageBox &box, const QString &text)
{
    box.setInformativeText(text);
    for (QLabel *label : box.findChildren<QLabel *>()) {
        if (label->text() == text)
            label->setTextFormat(Qt::PlainText);
    }
}

QMessageBox::StandardButton showPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                             const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace vesk::halvane
