// The program as `cmake --install` lays it out for a Linux desktop, installed into a private
// prefix: it runs from there, finds its documentation beside its binary, and its desktop
// entry, AppStream data and theme icons are where desktops look for them.
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The application id given by the build; the desktop entry, the metainfo file, every theme icon
// and the entry's Icon key are all named from it, so the tests below agree on one spelling.
const QString kAppId = QStringLiteral(VESK_APP_ID);

// What run() reports: exitCode stays -1 when the program could not be started or did not exit
// normally, so a check for exitCode == 0 fails in both cases, and output carries the text to show.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Runs a program to its end; its standard output, and its errors too when it failed.
Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run result;
    // A program that never starts keeps exitCode at -1 and gets Qt's error text as its output, so
    // the callers' QVERIFY2 message says why.
    if (!process.waitForStarted(10000)) {
        result.output = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    // Up to four minutes, because one caller runs a whole cmake --install of the build tree.
    process.waitForFinished(240000);
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Only a normal exit gives a meaningful code; a crash keeps -1 so it cannot pass as success.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    // Standard error is added only on failure, so a successful run's output is standard output
    // alone; the desktop-file-validate check relies on that output being empty.
    if (result.exitCode != 0)
        result.output += QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

} // namespace

// The build is installed once in initTestCase, and every later test inspects that one tree;
// m_prefix lives as long as the test object, so the tree stays until all tests have run.
class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedProgramPrintsItsVersion();
    void documentationLiesBesideTheBinary_data();
    void documentationLiesBesideTheBinary();
    void everyDocumentationFileIsInstalled();
    void desktopEntryValidatesAndNamesTheInstalledFiles();
    void metainfoValidates();
    void iconIsInTheHicolorTheme_data();
    void iconIsInTheHicolorTheme();
    void nothingElseIsInstalled();

private:
    // Paths are relative to the prefix, e.g. "share/metainfo/" resolves inside the temporary
    // folder.
    QString installed(const QString &relative) const { return m_prefix.filePath(relative); }

    QTemporaryDir m_prefix;
};

void TestInstall::initTestCase()
{
    // Without a valid temporary folder there is no prefix, and every later test would look at an
    // empty path.
    QVERIFY(m_prefix.isValid());
    // The build's own cmake installs the build tree with --prefix overriding the configured one,
    // so only the temporary folder is written.
    const Run install = run(QStringLiteral(VESK_CMAKE_COMMAND),
                            {QStringLiteral("--install"), QStringLiteral(VESK_BINARY_DIR),
                             QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
}

void TestInstall::installedProgramPrintsItsVersion()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the GUI binary start on machines without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A private lock folder: another copy running on this machine must not answer for us.
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    env.remove(QStringLiteral("VESK_HALVANE_DOCS"));

    const Run version = run(installed(QStringLiteral("bin/vesk-halvane")), {QStringLiteral("--version")}, env);
    QVERIFY2(version.exitCode == 0, qPrintable(version.output));
    // The printed line must carry exactly the version the build was configured with.
    QCOMPARE(version.output.trimmed(), QStringLiteral("VESK-Halvane " VESK_PROJECT_VERSION));
}

void TestInstall::documentationLiesBesideTheBinary_data()
{
    // One row per file, each checked for presence and a non-zero size.
    QTest::addColumn<QString>("file");
    QTest::newRow("header") << QStringLiteral("header.html");
    QTest::newRow("footer") << QStringLiteral("footer.html");
}

void TestInstall::documentationLiesBesideTheBinary()
{
    QFETCH(QString, file);
    // The path the documentation browser derives from the binary's own folder.
    const QDir docs(installed(QStringLiteral("bin/../share/vesk-halvane/docs")));
    QVERIFY2(docs.exists(), qPrintable(docs.path()));
    const QFileInfo info(docs.filePath(file));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    // An empty file would still pass isFile(), so the size rules out a truncated copy.
    QVERIFY(info.size() > 0);
}

void TestInstall::everyDocumentationFileIsInstalled()
{
    // Every file below the source docs folder, subfolders included, must appear at the same
    // relative path under the installed docs folder.
    const QDir source(QStringLiteral(VESK_SOURCE_DIR "/docs"));
    const QDir target(installed(QStringLiteral("share/vesk-halvane/docs")));
    int files = 0;
    QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = source.relativeFilePath(it.next());
        const QFileInfo copy(target.filePath(relative));
        QVERIFY2(copy.isFile(), qPrintable(relative));
        // Equal sizes catch truncated or replaced copies without comparing contents.
        QCOMPARE(copy.size(), it.fileInfo().size());
        ++files;
    }
    // An empty or moved source folder would make the loop run zero times and the test pass with
    // nothing checked.
    QVERIFY2(files > 0, "the source tree has no documentation");
}

void TestInstall::desktopEntryValidatesAndNamesTheInstalledFiles()
{
    const QString entry = installed(QStringLiteral("share/applications/") + kAppId + QStringLiteral(".desktop"));
    QVERIFY2(QFileInfo(entry).isFile(), qPrintable(entry));
#ifdef VESK_DESKTOP_FILE_VALIDATE
    // Only when the build found the validator; besides a zero exit, any printed output also fails
    // the test.
    const Run validate = run(QStringLiteral(VESK_DESKTOP_FILE_VALIDATE), {entry});
    QVERIFY2(validate.exitCode == 0 && validate.output.trimmed().isEmpty(), qPrintable(validate.output));
#endif
    // The entry is read as INI; Exec is joined to bin/ as a bare name, so it must name the
    // installed executable itself.
    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup(QStringLiteral("Desktop Entry"));
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/") + desktop.value(QStringLiteral("Exec")).toString()))
                .isExecutable());
    // Icon must be the app id, the name under which the hicolor PNGs are installed.
    QCOMPARE(desktop.value(QStringLiteral("Icon")).toString(), kAppId);
#ifndef VESK_DESKTOP_FILE_VALIDATE
    // Reached only after the structural checks above passed, so they still count; the skip records
    // that validation itself did not run.
    QSKIP("desktop-file-validate is not installed (scripts/setup installs it)");
#endif
}

void TestInstall::metainfoValidates()
{
    const QString metainfo = installed(QStringLiteral("share/metainfo/") + kAppId + QStringLiteral(".metainfo.xml"));
    QVERIFY2(QFileInfo(metainfo).isFile(), qPrintable(metainfo));
    QFile file(metainfo);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    // The version macro is pasted into the byte literal, so the file must list a release for
    // exactly this build's version.
    QVERIFY(xml.contains("<release version=\"" VESK_PROJECT_VERSION "\""));
#ifdef VESK_APPSTREAMCLI
    // The whole installed tree: the metainfo file, and that its launchable desktop entry exists.
    const Run validate = run(QStringLiteral(VESK_APPSTREAMCLI),
                             {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_prefix.path()});
    QVERIFY2(validate.exitCode == 0, qPrintable(validate.output));
#else
    // Without appstreamcli only the file's presence and release entry are checked.
    QSKIP("appstreamcli is not installed (scripts/setup installs it)");
#endif
}

void TestInstall::iconIsInTheHicolorTheme_data()
{
    QTest::addColumn<int>("size");
    // Six rows, named like "48x48".
    for (int size : {16, 32, 48, 128, 256, 512})
        QTest::addRow("%dx%d", size, size) << size;
}

void TestInstall::iconIsInTheHicolorTheme()
{
    QFETCH(int, size);
    // Both %1 placeholders take the size, e.g. 48 gives share/icons/hicolor/48x48/apps/<id>.png.
    const QString file = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/").arg(size) + kAppId
                                   + QStringLiteral(".png"));
    // QImage stays null for a missing file as well as an unreadable one, so one check covers both.
    const QImage icon(file);
    QVERIFY2(!icon.isNull(), qPrintable(file));
    // The icon in a size folder must have that pixel size, so no image sits in the wrong folder.
    QCOMPARE(icon.size(), QSize(size, size));
    QVERIFY(icon.hasAlphaChannel());
}

void TestInstall::nothingElseIsInstalled()
{
    // Only the program and its desktop files: no static libraries or headers of the speech
    // engine, no simulators, no tests.
    const QStringList allowed = {
        QStringLiteral("bin/vesk-halvane"),       QStringLiteral("share/applications/"),
        QStringLiteral("share/icons/hicolor/"),   QStringLiteral("share/metainfo/"),
        QStringLiteral("share/vesk-halvane/docs/"),
    };
    // QDir::Hidden also lists dot files, so hidden leftovers are checked too.
    QDirIterator it(m_prefix.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        // Relative paths make each file comparable with the allowed prefixes wherever the
        // temporary folder is.
        const QString relative = QDir(m_prefix.path()).relativeFilePath(it.next());
        // Folder entries end in '/', so e.g. share/applications/ admits files below that folder
        // but not a sibling such as share/applications-old.
        const bool ok = std::any_of(allowed.cbegin(), allowed.cend(),
                                    [&](const QString &prefix) { return relative.startsWith(prefix); });
        QVERIFY2(ok, qPrintable(relative));
        ++files;
    }
    // An empty prefix would pass the loop with nothing checked.
    QVERIFY(files > 0);
}

// Runs with no GUI application object: the tests only start processes and read files and images.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
