// The window's themes: text readable in each (WCAG contrast of at least 4.5), the night theme
// red through and through and dark where the window is dark, and the choice remembered.
#include "app/MainWindow.h"
#include "app/NightVisionEffect.h"
#include "app/WindowTheme.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;

namespace {

// Each pair is a foreground role and the ground it is drawn on. Every pair is checked in every row
// of textIsReadable, so a role added here must reach contrast 4.5 in all themes.
const std::pair<QPalette::ColorRole, QPalette::ColorRole> kTextOnGround[] = {
    {QPalette::WindowText, QPalette::Window},   {QPalette::Text, QPalette::Base},
    {QPalette::ButtonText, QPalette::Button},   {QPalette::ToolTipText, QPalette::ToolTipBase},
    {QPalette::HighlightedText, QPalette::Highlight}, {QPalette::PlaceholderText, QPalette::Base},
    {QPalette::Link, QPalette::Base},
};

} // namespace

class TestWindowTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void textIsReadable_data();
    void textIsReadable();
    void nightFilterIsRedAndKeepsTheDark();
    void choiceIsAppliedAndRemembered();

private:
    // Becomes XDG_CONFIG_HOME, so the QSettings written by theme changes go to this directory for
    // the whole run. It starts empty, so the first saved-theme read finds nothing.
    QTemporaryDir m_home;
};

void TestWindowTheme::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    // Names and environment must be set before any QSettings() is built, because the default
    // constructor picks its file from them.
    QCoreApplication::setOrganizationName(QStringLiteral("VeskThemeTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_windowtheme"));
}

void TestWindowTheme::textIsReadable_data()
{
    QTest::addColumn<int>("theme");
    // When true, both colours go through the night shade before the ratio is taken, matching what
    // the red effect draws over the window.
    QTest::addColumn<bool>("throughNightFilter");

    QTest::newRow("dark") << int(WindowTheme::Dark) << false;
    QTest::newRow("night: menus and dialogs") << int(WindowTheme::Night) << false;
    // Inside the window the night theme shows the dark palette through the red filter.
    QTest::newRow("night: the window") << int(WindowTheme::Dark) << true;
}

void TestWindowTheme::textIsReadable()
{
    QFETCH(int, theme);
    QFETCH(bool, throughNightFilter);

    // The theme travels as an int column and is cast back here.
    const QPalette palette = windowThemePalette(WindowTheme(theme));
    for (const auto &[text, ground] : kTextOnGround) {
        // Only the Active colour group is checked.
        QColor fore = palette.color(QPalette::Active, text), back = palette.color(QPalette::Active, ground);
        if (throughNightFilter) {
            fore = NightVisionEffect::shade(fore, nightRed());
            back = NightVisionEffect::shade(back, nightRed());
        }
        const double ratio = contrastRatio(fore, back);
        // Roles are printed as enum numbers and the ratio with two decimals.
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("roles %1 on %2: %3 on %4, contrast %5")
                                              .arg(text).arg(ground).arg(fore.name(), back.name()).arg(ratio, 0, 'f', 2)));
    }
}

void TestWindowTheme::nightFilterIsRedAndKeepsTheDark()
{
    // A bright green field and a near-black one, as the frequency display draws them.
    QWidget host;
    // 200×100 split into two 100×100 children, so pixels (50,50) and (150,50) sit in the middle of
    // each field.
    host.resize(200, 100);
    auto *green = new QWidget(&host);
    green->setGeometry(0, 0, 100, 100);
    green->setAutoFillBackground(true);
    QPalette p = green->palette();
    p.setColor(QPalette::Window, QColor(0x00, 0xff, 0x88));
    green->setPalette(p);
    auto *dark = new QWidget(&host);
    dark->setGeometry(100, 0, 100, 100);
    dark->setAutoFillBackground(true);
    // p still holds green's palette; only Window is changed before it goes to the dark field.
    p.setColor(QPalette::Window, QColor(0x1a, 0x1a, 0x2e));
    dark->setPalette(p);
    applyNightFilter(green, WindowTheme::Night);
    applyNightFilter(dark, WindowTheme::Night);
    const QImage shot = host.grab().toImage();
    const QColor g = shot.pixelColor(50, 50), d = shot.pixelColor(150, 50);
    QVERIFY2(g.red() > 150 && g.green() < g.red() / 3 && g.blue() < g.red() / 3, qPrintable(g.name()));
    QVERIFY2(d.red() < 40 && d.green() < 15 && d.blue() < 15, qPrintable(d.name()));
    // Exact equality ties the drawn pixel to shade(), the function textIsReadable uses for the
    // window rows.
    QCOMPARE(g, NightVisionEffect::shade(QColor(0x00, 0xff, 0x88), nightRed()));

    // Switching the same widget to Dark must leave the original green exactly.
    applyNightFilter(green, WindowTheme::Dark);
    QCOMPARE(host.grab().toImage().pixelColor(50, 50), QColor(0x00, 0xff, 0x88));
}

void TestWindowTheme::choiceIsAppliedAndRemembered()
{
    auto &app = *qobject_cast<QApplication *>(QCoreApplication::instance());
    applyWindowTheme(app, savedWindowTheme());
    // With nothing saved in the fresh directory the expected theme is Light.
    QCOMPARE(currentWindowTheme(), WindowTheme::Light);
    {
        // Scoped so this window is gone before the restart below is simulated.
        MainWindow window;
        auto *dark = window.findChild<QAction *>(QStringLiteral("darkThemeAction"));
        auto *night = window.findChild<QAction *>(QStringLiteral("nightThemeAction"));
        QVERIFY(dark && night);
        QVERIFY(window.findChild<QAction *>(QStringLiteral("lightThemeAction"))->isChecked());

        // Dark changes the application palette but adds no graphics effect; Night adds the effect
        // and writes "night" under view/theme.
        dark->trigger();
        QCOMPARE(QApplication::palette().color(QPalette::Window), windowThemePalette(WindowTheme::Dark).color(QPalette::Window));
        QVERIFY(!window.centralWidget()->graphicsEffect());

        night->trigger();
        QCOMPARE(QApplication::palette().color(QPalette::Window), windowThemePalette(WindowTheme::Night).color(QPalette::Window));
        QVERIFY(qobject_cast<NightVisionEffect *>(window.centralWidget()->graphicsEffect()));
        QCOMPARE(QSettings().value(QStringLiteral("view/theme")).toString(), QStringLiteral("night"));
    }
    // The next start comes up in the night theme.
    applyWindowTheme(app, savedWindowTheme());
    // Built after applying the saved theme, as at start-up, so its actions must reflect the stored
    // night choice.
    MainWindow again;
    QVERIFY(again.findChild<QAction *>(QStringLiteral("nightThemeAction"))->isChecked());
    QVERIFY(qobject_cast<NightVisionEffect *>(again.centralWidget()->graphicsEffect()));

    // Going back to Light removes the effect and overwrites the stored value.
    again.findChild<QAction *>(QStringLiteral("lightThemeAction"))->trigger();
    QVERIFY(!again.centralWidget()->graphicsEffect());
    QCOMPARE(savedWindowTheme(), WindowTheme::Light);
}

QTEST_MAIN(TestWindowTheme)
#include "tst_windowtheme.moc"
