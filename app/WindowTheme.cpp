/*
 * Maps the three window themes to names, palettes and style settings, and persists the choice.
 * applyWindowTheme swaps the application style and palette and tags the application with the
 * theme's name, which currentWindowTheme reads back; savedWindowTheme and saveWindowTheme keep the
 * same name in QSettings. The dark and night palettes are each built from one colour table through
 * paletteOf, while Light restores the style and palette captured on the first apply. contrastRatio
 * computes the WCAG ratio from sRGB relative luminance.
 */
#include "app/WindowTheme.h"

#include "app/NightVisionEffect.h"

#include <QApplication>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <cmath>

namespace vesk::halvane {

namespace {

// Settings key whose value is exactly what windowThemeName returns.
const char *const kThemeKey = "view/theme";
// Dynamic property on the application object holding the applied theme's name, read back by
// currentWindowTheme.
const char *const kThemeProperty = "veskWindowTheme";

// The red the night theme draws in: bright enough on black for text (contrast 5.2).
const QColor kNightRed(0xff, 0x3b, 0x30);

// Turns one sRGB channel in 0..1 into linear light: linear below the 0.04045 knee and a 2.4 power
// curve above it, so 0.5 gives about 0.214.
double channelLuminance(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Weights the linear channels by the sRGB luminance coefficients, which sum to 1, so white gives 1
// and black 0.
double relativeLuminance(const QColor &c)
{
    return 0.2126 * channelLuminance(c.redF()) + 0.7152 * channelLuminance(c.greenF())
           + 0.0722 * channelLuminance(c.blueF());
}

// The colours a theme gives each role; one palette is made from them.
struct ThemeColours
{
    QColor window, base, text, button, brightText, placeholder, highlight, highlightedText, link, linkVisited;
    QColor light, midlight, mid, dark, shadow, disabledText;
};

// The two-argument setColor fills every colour group, so the disabled group matches the active one
// except for the three text roles overridden at the end; AlternateBase and tooltips reuse the
// window, base and text colours.
QPalette paletteOf(const ThemeColours &c)
{
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.window);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::BrightText, c.brightText);
    p.setColor(QPalette::ToolTipBase, c.base);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::PlaceholderText, c.placeholder);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlightedText);
    p.setColor(QPalette::Link, c.link);
    p.setColor(QPalette::LinkVisited, c.linkVisited);
    p.setColor(QPalette::Light, c.light);
    p.setColor(QPalette::Midlight, c.midlight);
    p.setColor(QPalette::Mid, c.mid);
    p.setColor(QPalette::Dark, c.dark);
    p.setColor(QPalette::Shadow, c.shadow);
    // Must follow the role-wide settings above, which would otherwise overwrite these disabled
    // colours.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.disabledText);
    return p;
}

QPalette darkPalette()
{
    // Near-white text on near-black grounds: the night theme shows this palette through its
    // red filter, where only such text keeps a contrast above 4.5.
    const QColor button(0x24, 0x26, 0x2d);
    // The table is aggregate-initialised by position, so arguments must follow ThemeColours' field
    // order; light through dark are derived from the button colour.
    return paletteOf({QColor(0x1c, 0x1e, 0x24), QColor(0x12, 0x14, 0x19), QColor(0xf2, 0xf3, 0xf6), button,
                      QColor(0xff, 0x80, 0x80), QColor(0xe0, 0xe2, 0xe8), QColor(0x1a, 0x40, 0x7d),
                      QColor(0xff, 0xff, 0xff), QColor(0xdd, 0xeb, 0xff), QColor(0xe6, 0xd6, 0xff),
                      button.lighter(140), button.lighter(120), button.darker(120), button.darker(160),
                      QColor(0, 0, 0), QColor(0x8a, 0x8f, 0x9c)});
}

QPalette nightPalette()
{
    const QColor black(0, 0, 0), panel(0x14, 0x00, 0x00);
    // Positional in ThemeColours' order as well; window and shadow are pure black, and text is the
    // shared night red.
    return paletteOf({black, panel, kNightRed, QColor(0x2a, 0x00, 0x00), QColor(0xff, 0x60, 0x50),
                      QColor(0xe8, 0x44, 0x3a), QColor(0x70, 0x00, 0x00), QColor(0xff, 0x70, 0x60),
                      QColor(0xff, 0x70, 0x60), QColor(0xe0, 0x50, 0x40), QColor(0x50, 0x00, 0x00),
                      QColor(0x3c, 0x00, 0x00), QColor(0x20, 0x00, 0x00), QColor(0x10, 0x00, 0x00), black,
                      QColor(0xb0, 0x28, 0x20)});
}

} // namespace

// Light is handled after the switch, so any value outside the enumerators also maps to "light".
QString windowThemeName(WindowTheme theme)
{
    switch (theme) {
    case WindowTheme::Dark:
        return QStringLiteral("dark");
    case WindowTheme::Night:
        return QStringLiteral("night");
    case WindowTheme::Light:
        break;
    }
    return QStringLiteral("light");
}

// Compares against each theme's own name, keeping this the exact, case-sensitive inverse of
// windowThemeName; on no match theme is left untouched, which callers rely on to keep their
// default.
bool windowThemeFromName(const QString &name, WindowTheme &theme)
{
    for (WindowTheme t : {WindowTheme::Light, WindowTheme::Dark, WindowTheme::Night}) {
        if (name == windowThemeName(t)) {
            theme = t;
            return true;
        }
    }
    return false;
}

QPalette windowThemePalette(WindowTheme theme)
{
    switch (theme) {
    case WindowTheme::Dark:
        return darkPalette();
    case WindowTheme::Night:
        return nightPalette();
    case WindowTheme::Light:
        break;
    }
    // The Fusion style object is made only to read its standard palette and is deleted at once; a
    // failed create falls back to a default QPalette.
    QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    const QPalette standard = fusion ? fusion->standardPalette() : QPalette();
    delete fusion;
    return standard;
}

QColor nightRed()
{
    return kNightRed;
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // Adding 0.05 to both luminances keeps the ratio finite at black and within 1..21: white on
    // black gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void applyWindowTheme(QApplication &app, WindowTheme theme)
{
    // The light theme is the platform's own look; the dark ones share one style, so that
    // their palettes look alike wherever the program runs.
    static const QString platformStyle = QApplication::style()->name();
    // Static locals are captured on the first call only, so switching back to Light restores
    // whatever style and palette were in place at that first call.
    static const QPalette platformPalette = QApplication::palette();
    if (theme == WindowTheme::Light) {
        QApplication::setStyle(platformStyle);
        QApplication::setPalette(platformPalette);
    } else {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(windowThemePalette(theme));
    }
    // Stored as the name string; currentWindowTheme parses it back into the enum.
    app.setProperty(kThemeProperty, windowThemeName(theme));
}

WindowTheme currentWindowTheme()
{
    WindowTheme theme = WindowTheme::Light;
    // Without an application object, or with a missing or unknown property value, Light is
    // returned.
    if (qApp)
        windowThemeFromName(qApp->property(kThemeProperty).toString(), theme);
    return theme;
}

WindowTheme savedWindowTheme()
{
    WindowTheme theme = WindowTheme::Light;
    // A missing or unrecognised setting leaves Light in place.
    windowThemeFromName(QSettings().value(QLatin1String(kThemeKey)).toString(), theme);
    return theme;
}

void saveWindowTheme(WindowTheme theme)
{
    QSettings().setValue(QLatin1String(kThemeKey), windowThemeName(theme));
}

void applyNightFilter(QWidget *widget, WindowTheme theme)
{
    if (!widget)
        return;
    // setGraphicsEffect deletes any effect already installed, so leaving the night theme removes
    // the red filter.
    if (theme != WindowTheme::Night) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    // Calling again in Night replaces the installed effect, and the old one is deleted in turn.
    widget->setGraphicsEffect(new NightVisionEffect(kNightRed, widget)); // the widget owns it
}

} // namespace vesk::halvane
