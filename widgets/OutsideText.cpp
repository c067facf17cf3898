/*
 * Helpers that keep outside text literal and contained on screen. Tooltips and message boxes are
 * forced to plain text, and bidirectional controls are stripped or the text is isolated. List and
 * menu entries are flattened to one visible line with '&' escaped, and long text is cut by
 * character count. The functions are independent: listedText feeds actionText, and
 * withoutBidiControls feeds bidiIsolated.
 */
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

// Empty text returns an empty string without conversion; any other text is escaped into rich text
// whose markup characters appear as written.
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

// Stripping first keeps a stray pop-isolate inside the text from closing the first-strong isolate
// early.
QString bidiIsolated(const QString &text)
{
    return QChar(0x2068) + withoutBidiControls(text) + QChar(0x2069);
}

QString listedText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Format)
            continue; // bidirectional controls are format characters too
        out.append(c.category() == QChar::Other_Control || c == QChar::LineSeparator
                           || c == QChar::ParagraphSeparator
                       ? QLatin1Char(' ')
                       : c);
    }
    // Collapses runs of spaces and trims the ends, so "a", two tabs, "b" and a newline become "a
    // b".
    out = out.simplified();
    return out;
}

QString actionText(const QString &text)
{
    QString out = listedText(text);
    // "R&D" becomes "R&&D", which the action shows as R&D.
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

QString elidedText(const QString &text, int maxChars, Qt::TextElideMode mode)
{
    // Below two characters there is no room for text beside the ellipsis, so the text is returned
    // whole.
    if (text.size() <= maxChars || maxChars < 2)
        return text;
    const QChar ellipsis(0x2026);
    // A cut never splits a character written as a surrogate pair.
    const auto left = [&text](int n) { return text.left(n > 0 && text.at(n - 1).isHighSurrogate() ? n - 1 : n); };
    const auto right = [&text](int n) {
        return text.right(n > 0 && text.at(text.size() - n).isLowSurrogate() ? n - 1 : n);
    };
    if (mode == Qt::ElideMiddle) {
        // With maxChars 9 the head and tail get 4 each, plus the ellipsis; a surrogate pair at
        // either cut costs one more character.
        const int head = (maxChars - 1) / 2;
        const int tail = maxChars - 1 - head;
        return left(head) + ellipsis + right(tail);
    }
    if (mode == Qt::ElideLeft)
        return ellipsis + right(maxChars - 1);
    return left(maxChars - 1) + ellipsis;
}

void setPlainInformativeText(QMessageBox &box, const QString &text)
{
    box.setInformativeText(text);
    // This runs after setInformativeText, which creates the label; any label whose text equals
    // `text`, the main one included if identical, is switched to plain text.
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
