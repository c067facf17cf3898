// The main window on common screens: it opens inside the screen's area, every named control
// lies on the screen and shows its whole text, and the recording state is always in view.
// Each screen size needs its own process (the offscreen platform's screen is fixed when the
// application starts), so every row runs this program again as a probe on a screen of that
// size; the probe also leaves a screenshot for a person to look at.
#include "app/MainWindow.h"
#include "app/WindowTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace vesk::halvane;

namespace {

// Controls a user needs on a first evening; each must be on the screen, whole.
const char *const kNamedControls[] = {
    "startSweepButton", "stopSweepButton", "recButton",       "stopRecButton",  "frequencyDisplay",
    "sdrDeviceList",    "refreshSdrButton", "openCloseButton", "profileList",    "dwellSlider",
    "dwellLabel",       "gainSlider",       "gainLabel",       "emfPortList",    "connectEmfButton",
    "emfDisplay",       "modelButton",      "checkUpdatesButton", "recStatus",   "detectionLog",
};

QString problemsOf(QWidget *widget, const QRect &screen)
{
    QStringList problems;
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    if (!widget->isVisible())
        problems << QStringLiteral("hidden");
    else if (!screen.contains(global))
        problems << QStringLiteral("outside the screen at %1,%2 %3x%4")
                        .arg(global.x()).arg(global.y()).arg(global.width()).arg(global.height());
    QString text;
    if (auto *label = qobject_cast<QLabel *>(widget))
        text = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    else if (auto *combo = qobject_cast<QComboBox *>(widget))
        text = combo->currentText();
    if (!text.isEmpty() && !Qt::mightBeRichText(text)) {
        // Buttons and boxes draw their text inside a frame and an arrow; allow for those.
        const int room = qobject_cast<QComboBox *>(widget) ? widget->width() - 30
                         : qobject_cast<QAbstractButton *>(widget) ? widget->width() - 8
                                                                   : widget->contentsRect().width();
        const int needed = widget->fontMetrics().horizontalAdvance(text);
        if (needed > room)
            problems << QStringLiteral("text \"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(room);
    }
    return problems.join(QStringLiteral("; "));
}

// The probe: the window on this process's screen. Prints one line per problem, saves a
// screenshot, and exits 0 when there was none.
int probe(int argc, char **argv, const QString &themeName, const QString &screenshot)
{
    QApplication app(argc, argv);
    WindowTheme theme = WindowTheme::Light;
    if (!windowThemeFromName(themeName, theme))
        return 3;
    applyWindowTheme(app, theme);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;
    QTest::qWait(50); // let the docks and status bar settle into their sizes
    const QRect screen = window.screen()->availableGeometry();
    int problems = 0;
    auto report = [&problems](const QString &what) {
        std::printf("%s\n", qPrintable(what));
        ++problems;
    };
    if (!screen.contains(window.frameGeometry()))
        report(QStringLiteral("window %1x%2 at %3,%4 is larger than the screen's %5x%6")
                   .arg(window.frameGeometry().width()).arg(window.frameGeometry().height())
                   .arg(window.frameGeometry().x()).arg(window.frameGeometry().y())
                   .arg(screen.width()).arg(screen.height()));
    for (const char *name : kNamedControls) {
        QWidget *widget = window.findChild<QWidget *>(QString::fromLatin1(name));
        if (!widget) {
            report(QStringLiteral("%1: missing").arg(QLatin1String(name)));
            continue;
        }
        const QString p = problemsOf(widget, screen);
        if (!p.isEmpty())
            report(QStringLiteral("%1: %2").arg(QLatin1String(name), p));
    }
    if (!screenshot.isEmpty())
        window.grab().save(screenshot);
    return problems == 0 ? 0 : 1;
}

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void fitsTheScreen_data();
    void fitsTheScreen();
};

void TestWindowFit::fitsTheScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("theme");

    for (const QSize size : {QSize(1280, 800), QSize(1366, 768), QSize(1920, 1080)})
        for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("night")})
            QTest::addRow("%dx%d %s", size.width(), size.height(), qPrintable(theme)) << size << theme;
}

void TestWindowFit::fitsTheScreen()
{
    QFETCH(QSize, screen);
    QFETCH(QString, theme);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QJsonObject screenEntry{{QStringLiteral("name"), QStringLiteral("Laptop")},
                                  {QStringLiteral("x"), 0},
                                  {QStringLiteral("y"), 0},
                                  {QStringLiteral("width"), screen.width()},
                                  {QStringLiteral("height"), screen.height()},
                                  {QStringLiteral("logicalDpi"), 96},
                                  {QStringLiteral("logicalBaseDpi"), 96},
                                  {QStringLiteral("dpr"), 1}};
    QFile config(dir.filePath(QStringLiteral("screen.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), QJsonArray{screenEntry}}}).toJson());
    config.close();

    // Screenshots stay in the build folder for a person to look at.
    const QString shots = QStringLiteral(VESK_BINARY_DIR "/screenshots");
    QDir().mkpath(shots);
    const QString shot = QStringLiteral("%1/window-%2x%3-%4.png").arg(shots).arg(screen.width()).arg(screen.height()).arg(theme);

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe"), theme, shot});
    QVERIFY(probe.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(probe.readAll());
    const QStringList problems = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                     .filter(QRegularExpression(QStringLiteral("^\\w+: |^window ")));
    QVERIFY2(probe.exitCode() == 0, qPrintable(problems.isEmpty() ? output : problems.join(QLatin1Char('\n'))));
    QVERIFY(QFile::exists(shot));
}

int main(int argc, char **argv)
{
    for (int i = 1; i + 2 < argc; ++i) {
        if (qstrcmp(argv[i], "--probe") == 0)
            return probe(argc, argv, QString::fromLocal8Bit(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]));
    }
    QCoreApplication app(argc, argv);
    TestWindowFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowfit.moc"
