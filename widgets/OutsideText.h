#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace vesk::halvane {

// Text that came from outside the program (session files, transcriptions, server replies,
// device and file names) is shown as written, never interpreted: Qt renders tooltips and
// auto-format labels and message boxes as rich text when the text merely looks like markup,
// and an <img> there reads whatever file it names on the GUI thread.

// A tooltip that shows `text` literally, line breaks kept; empty for empty text.
QString plainToolTip(const QString &text);

// `text` without the bidirectional controls (overrides, embeddings, isolates, marks) that
// would let it reorder the text around it.
QString withoutBidiControls(const QString &text);

// `text` without bidirectional controls, wrapped in a first-strong isolate, so that even
// right-to-left letters in it cannot move the words and numbers beside it.
QString bidiIsolated(const QString &text);

// `text` as one line of a list or a menu: without bidirectional controls and other invisible
// format characters (zero-width spaces, joiners, soft hyphens), control characters turned to
// spaces, trimmed. Empty when nothing visible is left, so the caller can name the entry
// otherwise (by its file name) instead of showing a blank line.
QString listedText(const QString &text);

// listedText for a QAction or a button, whose '&' would otherwise mark a shortcut and vanish.
QString actionText(const QString &text);

// `text` cut to at most `maxChars` characters with an ellipsis in the middle (paths) or at the
// end, so that no outside text can make a widget, and with it a window, wider than meant.
QString elidedText(const QString &text, int maxChars, Qt::TextElideMode mode = Qt::ElideRight);

// Sets the box's informative text as plain text (QMessageBox::setTextFormat leaves the
// informative label to guess).
void setPlainInformativeText(QMessageBox &box, const QString &text);

// A modal message box whose text is plain, whatever it contains. Returns the button pressed.
QMessageBox::StandardButton showPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                             const QString &text,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok);

} // namespace vesk::halvane
