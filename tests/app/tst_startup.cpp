// Start-up of the real program: command line, single-instance refusal, banner and splash.
#include "app/SplashSequence.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::halvane;

namespace {

// String-literal concatenation with the build-directory macro gives the path of the program built
// alongside this test.
const QString kProgram = QStringLiteral(VESK_BINARY_DIR "/app/vesk-halvane");

// A private X server, so that the refusal box can be found and dismissed like a user would.
class Xvfb
{
public:
    // The arguments -displayfd 1 make Xvfb choose a free display number and write it, followed by
    // a newline, to its standard output. start returns true only once that line has been read.
    bool start()
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // Reads in steps of up to one second until a newline arrives or 20 s have passed.
        while (!out.contains('\n') && clock.elapsed() < 20000) {
            m_process.waitForReadyRead(1000);
            out += m_process.readAllStandardOutput();
        }
        // trimmed drops the newline, so for example the output "99\n" becomes ":99".
        m_display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return out.contains('\n');
    }
    // Xvfb is terminated and given five seconds to exit, so no server is left running after a
    // test.
    ~Xvfb()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// The test's temporary folder serves as both TMPDIR and XDG_RUNTIME_DIR, so each test's lock file
// lives only there.
QProcessEnvironment environmentWithTemp(const QString &tempDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tempDir);
    // The single-instance lock lives in the user's runtime folder.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tempDir);
    // The offscreen platform lets the program build its window with no display attached.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No hardware is wanted here: keep receivers and meters out of the start-up.
    env.insert(QStringLiteral("SOAPY_SDR_ROOT"), QStringLiteral("/nonexistent"));
    env.remove(QStringLiteral("SOAPY_SDR_PLUGIN_PATH"));
    env.remove(QStringLiteral("VESK_HALVANE_EMF_PORT"));
    return env;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void splashMessagesOnePerPass_data();
    void splashMessagesOnePerPass();
    void versionAndHelpExitZero_data();
    void versionAndHelpExitZero();
    void unknownOptionExitsOne();
    void secondInstanceIsRefused();
    void startsWithBannerSplashAndWindow();
    void usersWithTheirOwnRuntimeFoldersBothStart();
};

void TestStartup::splashMessagesOnePerPass_data()
{
    // passes holds the elapsed times in milliseconds fed to next(); shownAt holds the subset at
    // which next() returned a message.
    QTest::addColumn<QList<int>>("passes");
    QTest::addColumn<QList<int>>("shownAt");

    QTest::newRow("regular 60 ms passes") << QList<int>{0, 60, 1500, 1560, 3000, 4500, 5599, 5600, 5999}
                                          << QList<int>{0, 1500, 3000, 4500, 5600};
    // At 3200 ms both the 1500 and 3000 thresholds have passed, but one pass shows only one
    // message: 3200 gets the second text and 3260 the third. 5700 and 5760 catch up the same way.
    QTest::newRow("slow pass catches up one row at a time")
        << QList<int>{0, 3200, 3260, 3320, 5700, 5760} << QList<int>{0, 3200, 3260, 5700, 5760};
    // Each threshold has passed by the next time in the list, but never at the time just before
    // it: 1499 shows nothing, while 2999 shows the 1500 message.
    QTest::newRow("nothing before its threshold") << QList<int>{0, 1499, 2999, 4499, 5599}
                                                  << QList<int>{0, 2999, 4499, 5599};
}

void TestStartup::splashMessagesOnePerPass()
{
    QFETCH(QList<int>, passes);
    QFETCH(QList<int>, shownAt);
    SplashSequence sequence;
    QList<int> shown;
    QStringList texts;
    for (int t : passes) {
        if (const auto message = sequence.next(t)) {
            shown << t;
            texts << *message;
        }
    }
    QCOMPARE(shown, shownAt);
    // Messages must appear in order, the i-th shown text being text(i).
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(texts.at(i), SplashSequence::text(i));
    // The sequence counts as running up to 5999 ms and stops at 6000 ms.
    QVERIFY(sequence.isRunning(5999));
    QVERIFY(!sequence.isRunning(6000));
    QCOMPARE(SplashSequence::text(0), QString::fromUtf8("Initializing subsystems\u2026"));
    QCOMPARE(SplashSequence::text(4), QStringLiteral("Ready."));
}

void TestStartup::versionAndHelpExitZero_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("display");
    // When true, the test itself holds the lock the program takes, so the option is tried while
    // another copy appears to be running.
    QTest::addColumn<bool>("anotherCopyRuns");
    const QString version = QStringLiteral("VESK-Halvane " VESK_HALVANE_VERSION);
    const QString help = QStringLiteral("VESK-Halvane - Paranormal Investigation Command Center\n"
                                        "Multi-sensor anomaly detection, SDR spirit box, and AI transcription");
    QTest::newRow("version") << "--version" << version << true << false;
    QTest::newRow("help") << "--help" << help << true << false;
    // In a terminal with no desktop (ssh, a console) they answer all the same.
    QTest::newRow("version without a display") << "--version" << version << false << false;
    QTest::newRow("help without a display") << "--help" << help << false << false;
    QTest::newRow("-v without a display") << "-v" << version << false << false;
    // They do not touch the receiver, so a running copy does not stop them.
    QTest::newRow("version while another copy runs") << "--version" << version << true << true;
}

void TestStartup::versionAndHelpExitZero()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QFETCH(bool, display);
    QFETCH(bool, anotherCopyRuns);
    QTemporaryDir temp;
    // This path matches the program's single-instance lock, because environmentWithTemp points
    // XDG_RUNTIME_DIR at this folder.
    QLockFile held(QDir(temp.path()).absoluteFilePath(QStringLiteral("vesk-halvane.lock")));
    // tryLock(0) does not wait: it either takes the lock at once or fails the check.
    if (anotherCopyRuns)
        QVERIFY(held.tryLock(0));
    QProcessEnvironment env = environmentWithTemp(temp.path());
    if (!display) {
        // With the platform and both display variables removed, a program that needed a GUI before
        // parsing its options could not start here.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kProgram, {option});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(out.contains(expected), qPrintable(out));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The banner is drawn with a line of '=' characters, so finding "=====" would mean it was
    // printed before the option was handled.
    QVERIFY2(!err.contains(QStringLiteral("=====")), "no banner before the options are handled");
}

void TestStartup::unknownOptionExitsOne()
{
    QTemporaryDir temp;
    QProcess process;
    process.setProcessEnvironment(environmentWithTemp(temp.path()));
    process.start(kProgram, {QStringLiteral("--bogus")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    // The error output must name the rejected option.
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QStringLiteral("bogus")));
}

void TestStartup::secondInstanceIsRefused()
{
    // A missing tool fails the test rather than skipping it.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QFAIL("Xvfb and xdotool are needed (scripts/setup installs them)");
    QTemporaryDir temp;
    // The first instance: we hold the same lock the program takes.
    QLockFile held(QDir(temp.path()).absoluteFilePath(QStringLiteral("vesk-halvane.lock")));
    // The lock stays held until held is destroyed at the end of the test, so the program under
    // test always finds it taken.
    QVERIFY(held.tryLock(0));

    Xvfb x;
    QVERIFY(x.start());
    QProcessEnvironment env = environmentWithTemp(temp.path());
    // xcb overrides the offscreen platform, so the refusal box is drawn on Xvfb, where xdotool can
    // find it.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.display());

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kProgram, QStringList());
    QVERIFY(process.waitForStarted(10000));

    QProcess find;
    find.setProcessEnvironment(env);
    // With --sync, xdotool keeps searching until a window with this title exists and then prints
    // its id, one per line.
    find.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                           QStringLiteral("--name"), QStringLiteral("VESK-Halvane Already Running")});
    QVERIFY(find.waitForFinished(30000));
    const QString windowId = QString::fromLatin1(find.readAllStandardOutput()).split('\n').first().trimmed();
    QVERIFY2(!windowId.isEmpty(), "the Already Running box was not shown");
    // The program must still be running while its box is shown, so it has not exited before the
    // user answers.
    QCOMPARE(process.state(), QProcess::Running);

    QProcess press;
    press.setProcessEnvironment(env);
    // The box is focused and sent Return, the way a user would dismiss it.
    press.start(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId,
                                            QStringLiteral("key"), QStringLiteral("Return")});
    QVERIFY(press.waitForFinished(10000));

    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QString::fromUtf8(
                 "VESK-Halvane: Another instance is already running \u2014 refusing to start.")),
             qPrintable(err));
}

void TestStartup::startsWithBannerSplashAndWindow()
{
    QTemporaryDir temp;
    QProcess process;
    process.setProcessEnvironment(environmentWithTemp(temp.path()));
    // Both output channels are merged into one stream, so the banner and the window log line are
    // read and timed together.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(kProgram);
    QVERIFY(process.waitForStarted(10000));
    QByteArray log;
    qint64 bannerAt = -1;
    qint64 windowAt = -1;
    // The loop ends when the window line is seen, when 60 s have passed, or when the program exits
    // early.
    while (windowAt < 0 && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        log += process.readAll();
        if (bannerAt < 0 && log.contains("  VESK-Halvane v" VESK_HALVANE_VERSION))
            bannerAt = clock.elapsed();
        if (log.contains("MainWindow: We initialized VESK-Halvane application"))
            windowAt = clock.elapsed();
    }
    // The program does not exit on its own once its window is up, so it is killed.
    process.kill();
    process.waitForFinished(10000);
    QVERIFY2(bannerAt >= 0 && windowAt >= 0, log.constData());
    QVERIFY(log.contains(QByteArray(50, '=')));
    QVERIFY(log.contains("  Paranormal Investigation Command Center"));
    // The window is built only after the six-second splash.
    QVERIFY2(windowAt - bannerAt >= 5500, qPrintable(QString::number(windowAt - bannerAt)));
}

void TestStartup::usersWithTheirOwnRuntimeFoldersBothStart()
{
    // Two users (or two logins with their own runtime folders) on one computer share its
    // temporary folder: neither may refuse the other.
    QTemporaryDir sharedTemp;
    QTemporaryDir runtimeA;
    QTemporaryDir runtimeB;
    QProcess first;
    QProcess second;
    QProcess *const processes[] = {&first, &second};
    const QString runtimes[] = {runtimeA.path(), runtimeB.path()};
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment env = environmentWithTemp(sharedTemp.path());
        // Only the runtime folder differs between the two processes; TMPDIR stays the shared
        // folder.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimes[i]);
        processes[i]->setProcessEnvironment(env);
        processes[i]->setProcessChannelMode(QProcess::MergedChannels);
        processes[i]->start(kProgram);
        QVERIFY(processes[i]->waitForStarted(10000));
    }
    QByteArray logs[2];
    bool shown[2] = {false, false};
    QElapsedTimer clock;
    clock.start();
    // Both logs are polled until both windows are up, 90 s pass, or either process exits; the
    // loop's end condition and the break cover the last two.
    while (!(shown[0] && shown[1]) && clock.elapsed() < 90000) {
        for (int i = 0; i < 2; ++i) {
            processes[i]->waitForReadyRead(100);
            logs[i] += processes[i]->readAll();
            // The check runs on the whole accumulated log, so a line split across two reads is
            // still found.
            shown[i] = logs[i].contains("MainWindow: We initialized VESK-Halvane application");
        }
        if (first.state() != QProcess::Running || second.state() != QProcess::Running)
            break;
    }
    for (QProcess *process : processes) {
        process->kill();
        process->waitForFinished(10000);
    }
    QVERIFY2(shown[0], logs[0].constData());
    QVERIFY2(shown[1], logs[1].constData());
    // Each process left its lock in its own runtime folder, which shows the lock follows
    // XDG_RUNTIME_DIR and not the shared TMPDIR.
    QVERIFY(QFileInfo::exists(QDir(runtimeA.path()).absoluteFilePath(QStringLiteral("vesk-halvane.lock"))));
    QVERIFY(QFileInfo::exists(QDir(runtimeB.path()).absoluteFilePath(QStringLiteral("vesk-halvane.lock"))));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
