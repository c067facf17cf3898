#pragma once

// The program's colours for the room it is used in: the platform's light look, a dark one for
// a dim room, and a red one for a dark room (red light spares the eyes' adaptation to the
// dark, as astronomers' programs do). Chosen in the View menu and remembered.

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace vesk::halvane {

enum class WindowTheme { Light, Dark, Night };

QString windowThemeName(WindowTheme theme); // "light", "dark", "night"
bool windowThemeFromName(const QString &name, WindowTheme &theme);

// The palette of a theme; Light is the style's own.
QPalette windowThemePalette(WindowTheme theme);

// The red the night theme shows everything in.
QColor nightRed();

// WCAG's contrast ratio of two colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

// Sets the application's style and palette, and remembers the theme as the application's
// current one (read by windows made later).
void applyWindowTheme(QApplication &app, WindowTheme theme);
WindowTheme currentWindowTheme();

// The theme chosen last time, from the settings ("view/theme"); Light when none was.
WindowTheme savedWindowTheme();
void saveWindowTheme(WindowTheme theme);

// In the night theme, whatever a widget paints in its own colours (the waterfall, the
// displays, the meters) is shown in shades of red; in the others as painted.
void applyNightFilter(QWidget *widget, WindowTheme theme);

} // namespace vesk::halvane
