#include "app/Application.h"

#include "app/InstanceLockPath.h"
#include "app/MainWindow.h"
#include "app/WindowTheme.h"
#include "app/SplashSequence.h"
#include "app/Version.h"
#include "common/LogRepeatHandler.h"

#include <QApplication>
#include <QColor>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QLockFile>
#include <QMessageBox>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>
#include <QtDebug>
#include <memory>

namespace vesk::halvane {

namespace {

constexpr int kStaleLockMs = 30000;
constexpr int kLockWaitMs = 100;

void refuseSecondInstance()
{
    qCritical().noquote()
        << QString::fromUtf8("VESK-Halvane: Another instance is already running \u2014 refusing to start.");
    QMessageBox::critical(nullptr, QStringLiteral("VESK-Halvane Already Running"),
                          QString::fromUtf8(
                              "Another instance of VESK-Halvane is already running.\n\n"
                              "Only one instance may run at a time because the RTL-SDR device cannot "
                              "be shared \u2014 a second instance would corrupt frequency tuning and "
                              "cause audio dropouts.\n\n"
                              "Please close the existing window first."),
                          QMessageBox::Ok, QMessageBox::NoButton);
}

void logBanner()
{
    const QString rule(50, QLatin1Char('='));
    qInfo().noquote() << rule;
    qInfo().noquote() << "  VESK-Halvane v" + programVersion();
    qInfo().noquote() << "  Paranormal Investigation Command Center";
    qInfo().noquote() << "  Orrelin";
    qInfo().noquote() << "  SDR spirit box \u00b7 EMF correlation \u00b7 local transcription";
    qInfo().noquote() << rule;
}

void runSplash(QSplashScreen &splash)
{
    const QColor messageColor(QStringLiteral("#cdd6f0"));
    SplashSequence sequence;
    QElapsedTimer clock;
    clock.start();
    while (sequence.isRunning(clock.elapsed())) {
        if (const auto message = sequence.next(clock.elapsed()))
            splash.showMessage(*message, Qt::AlignBottom | Qt::AlignHCenter, messageColor);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 40);
        QThread::msleep(20);
    }
}

void describeCommandLine(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("VESK-Halvane - Paranormal Investigation Command Center\n"
                       "Multi-sensor anomaly detection, SDR spirit box, and AI transcription"));
    parser.addHelpOption();
    parser.addVersionOption();
}

void nameTheApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("VESK-Halvane"));
    QCoreApplication::setApplicationVersion(programVersion());
    QCoreApplication::setOrganizationName(QStringLiteral("Orrelin"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orrelin.example"));
}

bool asksForHelpOrVersion(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--")
            return false;
        for (const char *option : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
            if (argument == option)
                return true;
        }
    }
    return false;
}

// --help and --version are answered in a terminal without a display, before anything that
// needs one (or the receiver's lock) is touched. Qt's own window options (-platform ...) are
// not ours to know here, so other unknown options do not stop the answer.
void answerHelpOrVersion(int argc, char **argv)
{
    QCoreApplication core(argc, argv);
    nameTheApplication();
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
}

} // namespace

int runApplication(int argc, char **argv)
{
    // A device failing over and over must not bury the log under one sentence.
    const LogRepeatHandler logRepeats;
    // The documentation window's web view needs shared GL contexts, set before the app exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    if (asksForHelpOrVersion(argc, argv))
        answerHelpOrVersion(argc, argv); // exits when it answered

    auto app = std::make_unique<QApplication>(argc, argv);
    nameTheApplication();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/icon-512.png")));
    applyWindowTheme(*app, savedWindowTheme());
    // Lets the desktop match the window to its installed entry (taskbar icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral(VESK_HALVANE_APP_ID));

    // One receiver cannot be shared between two processes, so only one copy per user may run;
    // another user's copy uses a receiver of its own.
    auto lock = std::make_unique<QLockFile>(instanceLockPath());
    lock->setStaleLockTime(kStaleLockMs);
    if (!lock->tryLock(kLockWaitMs)) {
        refuseSecondInstance();
        return 1;
    }

    auto parser = std::make_unique<QCommandLineParser>();
    describeCommandLine(*parser);
    parser->process(*app);

    logBanner();

    auto pixmap = std::make_unique<QPixmap>(QStringLiteral(":/branding/splash.png"));
    if (pixmap->isNull()) {
        *pixmap = QPixmap(900, 560);
        pixmap->fill(QColor(QStringLiteral("#0d1226")));
    }
    auto splash = std::make_unique<QSplashScreen>(*pixmap);
    splash->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    splash->show();
    splash->raise();
    QCoreApplication::processEvents();
    runSplash(*splash);

    auto window = std::make_unique<MainWindow>();
    window->show();
    splash->finish(window.get());

    const int result = app->exec();

    window.reset();
    splash.reset();
    pixmap.reset();
    parser.reset();
    lock.reset();
    app.reset();
    return result;
}

} // namespace vesk::halvane
