// The Debian packages CPack builds from the install layout, the program and its demo
// package: what each holds and what it depends on, as dpkg sees it.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The application id the build passes in as VESK_APP_ID; the desktop entry, metainfo and icon
// paths in holdsTheInstalledLayout_data are built from it.
const QString kAppId = QStringLiteral(VESK_APP_ID);

// Outcome of one child process. exitCode keeps -1 when the program never started or did not exit
// normally, so every check for 0 fails in those cases.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Starts the program and waits up to 10 s for it to start and up to 280 s for it to finish. The
// output is standard output, with standard error appended only on failure, so field() reads a bare
// value when dpkg-deb succeeds.
Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    // Never started: the output names the program and Qt's reason, which QVERIFY2 then prints.
    if (!process.waitForStarted(10000)) {
        result.output = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    // The long wait leaves room for the whole CPack run in initTestCase; its result is not
    // checked, and the exit status below decides.
    process.waitForFinished(280000);
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    // A crash leaves exitCode at -1.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    // On failure the error text rides along in output, so the checks that print output show why.
    if (result.exitCode != 0)
        result.output += errors;
    return result;
}

} // namespace

class TestDebPackage : public QObject
{
    Q_OBJECT

private slots:
    // Builds both packages once into m_out; every other test reads m_deb, m_demoDeb or m_files.
    void initTestCase();
    void controlFields_data();
    void controlFields();
    void dependsNamesDebianPackages();
    void holdsTheInstalledLayout_data();
    void holdsTheInstalledLayout();
    void leavesOutTheSimulators();
    void demoPackageHoldsTheSimulatorsAndLauncher();
    void demoPackageNeedsTheProgram_data();
    void demoPackageNeedsTheProgram();

private:
    // Without a package path, reads a field of the program's own package.
    QString field(const QString &name) const { return field(m_deb, name); }
    static QString field(const QString &deb, const QString &name);
    static QStringList contents(const QString &deb);

    // Holds the built .deb files for the whole run; QTemporaryDir removes the folder when the test
    // object goes.
    QTemporaryDir m_out;
    QString m_deb;
    QString m_demoDeb;
    // The program package's file list, read once in initTestCase.
    QStringList m_files;
};

void TestDebPackage::initTestCase()
{
    QVERIFY(m_out.isValid());
    // CPack with the DEB generator, the build tree's CPack config and m_out as its output folder.
    const Run cpack = run(QStringLiteral(VESK_CPACK_COMMAND),
                          {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                           QStringLiteral(VESK_BINARY_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
                           m_out.path()});
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
    // QDir sorts by name by default. "vesk-halvane-demo_" comes before "vesk-halvane_" because '-'
    // sorts before '_', so the demo package is first.
    const QStringList debs = QDir(m_out.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // One package per component, named as Debian names them.
    QCOMPARE(debs, (QStringList{QStringLiteral("vesk-halvane-demo_" VESK_PROJECT_VERSION "_amd64.deb"),
                                QStringLiteral("vesk-halvane_" VESK_PROJECT_VERSION "_amd64.deb")}));
    // Relies on the name order checked just above: index 0 is the demo package, index 1 the
    // program.
    m_demoDeb = QDir(m_out.path()).filePath(debs.at(0));
    m_deb = QDir(m_out.path()).filePath(debs.at(1));
    m_files = contents(m_deb);
    // An empty list means dpkg-deb failed; leavesOutTheSimulators would otherwise pass with
    // nothing to check.
    QVERIFY(!m_files.isEmpty());
}

// Lists a package's files as dpkg-deb shows them, each with a leading "./". If dpkg-deb fails, it
// logs the output and returns an empty list.
QStringList TestDebPackage::contents(const QString &deb)
{
    const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
    if (listing.exitCode != 0) {
        qWarning().noquote() << listing.output;
        return {};
    }
    // "-rwxr-xr-x root/root 0 2026-01-01 00:00 ./usr/bin/vesk-halvane": the path is the last
    // column. Folders are left out.
    QStringList files;
    // SkipEmptyParts drops the empty piece after the final newline.
    for (const QString &line : listing.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Directory entries start with 'd' in the permission column; the path is the text after
        // the last space.
        if (!line.startsWith(QLatin1Char('d')))
            files << line.section(QLatin1Char(' '), -1);
    }
    return files;
}

QString TestDebPackage::field(const QString &deb, const QString &name)
{
    // trimmed() drops the newline dpkg-deb prints after the value. If dpkg-deb fails, the error
    // text comes back instead, and the comparison shows it.
    return run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, name}).output.trimmed();
}

void TestDebPackage::controlFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("package") << QStringLiteral("Package") << QStringLiteral("vesk-halvane");
    // The version the project was built with, passed in as VESK_PROJECT_VERSION.
    QTest::newRow("version") << QStringLiteral("Version") << QStringLiteral(VESK_PROJECT_VERSION);
    QTest::newRow("architecture") << QStringLiteral("Architecture") << QStringLiteral("amd64");
}

void TestDebPackage::controlFields()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QCOMPARE(field(name), value);
}

void TestDebPackage::dependsNamesDebianPackages()
{
    // Logged whole, so a failing run shows every dependency that was found.
    const QString depends = field(QStringLiteral("Depends"));
    qInfo().noquote() << "Depends:" << depends;
    // Names dpkg resolves: the Qt, SoapySDR and PortAudio libraries the program links, and the
    // documentation window's helper process that no linker sees.
    for (const char *package : {"libqt6widgets6", "libqt6serialport6",
                                "libqt6multimedia6", "libsoapysdr0.8", "libportaudio2",
                                "libsamplerate0", "libqt6webenginecore6-bin"})
        QVERIFY2(depends.contains(QLatin1String(package)), package);
    // The speech engine is inside the binary, not a package.
    QVERIFY(!depends.contains(QLatin1String("whisper")));
    // Neither name may appear anywhere in the field, not even as part of a longer package name.
    QVERIFY(!depends.contains(QLatin1String("ggml")));
}

void TestDebPackage::holdsTheInstalledLayout_data()
{
    QTest::addColumn<QString>("path");
    // Paths carry the "./" prefix that contents() keeps.
    QTest::newRow("binary") << QStringLiteral("./usr/bin/vesk-halvane");
    QTest::newRow("docs header") << QStringLiteral("./usr/share/vesk-halvane/docs/header.html");
    QTest::newRow("docs footer") << QStringLiteral("./usr/share/vesk-halvane/docs/footer.html");
    QTest::newRow("desktop entry") << QStringLiteral("./usr/share/applications/") + kAppId
                                          + QStringLiteral(".desktop");
    QTest::newRow("metainfo") << QStringLiteral("./usr/share/metainfo/") + kAppId + QStringLiteral(".metainfo.xml");
    QTest::newRow("icon 48") << QStringLiteral("./usr/share/icons/hicolor/48x48/apps/") + kAppId
                                    + QStringLiteral(".png");
    QTest::newRow("icon 256") << QStringLiteral("./usr/share/icons/hicolor/256x256/apps/") + kAppId
                                     + QStringLiteral(".png");
}

void TestDebPackage::holdsTheInstalledLayout()
{
    QFETCH(QString, path);
    // On failure the message lists every file in the package.
    QVERIFY2(m_files.contains(path), qPrintable(m_files.join(QLatin1Char('\n'))));
}

void TestDebPackage::leavesOutTheSimulators()
{
    // Guards against a loop that checks nothing.
    QVERIFY(!m_files.isEmpty());
    for (const QString &file : std::as_const(m_files)) {
        // "soapy" also matches the soapy-modules folder, so neither the receiver module nor its
        // folder may appear in the program's package.
        QVERIFY2(!file.contains(QLatin1String("simmeter")) && !file.contains(QLatin1String("soapy")),
                 qPrintable(file));
        QVERIFY2(!file.startsWith(QLatin1String("./usr/include")), qPrintable(file));
    }
}

void TestDebPackage::demoPackageHoldsTheSimulatorsAndLauncher()
{
    // The launcher where commands are, the simulators in a folder of their own: not in
    // SoapySDR's module folders, where every SoapySDR program would find the receiver.
    QStringList files = contents(m_demoDeb);
    // Sorted because dpkg-deb lists files in archive order. The comparison is exact, so any extra
    // file fails.
    files.sort();
    QCOMPARE(files, (QStringList{QStringLiteral("./usr/bin/vesk-halvane-demo"),
                                 QStringLiteral("./usr/" VESK_INSTALL_LIBDIR
                                                "/vesk-halvane/soapy-modules/libvesk_sim_receiver.so"),
                                 QStringLiteral("./usr/" VESK_INSTALL_LIBDIR "/vesk-halvane/vesk-simmeter")}));
    // Listed again because contents() keeps only the path, and the permission column is needed
    // here.
    const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_demoDeb});
    for (const QString &line : listing.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the launcher and the meter must be executable by everyone; the receiver module's
        // mode is not checked.
        if (line.endsWith(QLatin1String("/vesk-halvane-demo")) || line.endsWith(QLatin1String("/vesk-simmeter")))
            QVERIFY2(line.startsWith(QLatin1String("-rwxr-xr-x")), qPrintable(line));
    }
}

void TestDebPackage::demoPackageNeedsTheProgram_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("package") << QStringLiteral("Package") << QStringLiteral("vesk-halvane-demo");
    QTest::newRow("version") << QStringLiteral("Version") << QStringLiteral(VESK_PROJECT_VERSION);
    // The very program it was built with, and what its own binaries link.
    QTest::newRow("the program") << QStringLiteral("Depends")
                                 << QStringLiteral("vesk-halvane (= " VESK_PROJECT_VERSION ")");
    // Checked with contains(), so a version constraint after the name still matches.
    QTest::newRow("SoapySDR") << QStringLiteral("Depends") << QStringLiteral("libsoapysdr0.8");
    // trimmed() keeps the trailing newline only if more text follows the summary, so this row also
    // needs a longer description after it.
    QTest::newRow("summary") << QStringLiteral("Description")
                             << QStringLiteral("Simulated receiver and EMF meter to try VESK-Halvane without "
                                               "hardware\n");
}

void TestDebPackage::demoPackageNeedsTheProgram()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Each row checks that the field contains the expected text, not that it equals it.
    const QString value = field(m_demoDeb, name);
    QVERIFY2(value.contains(expected), qPrintable(value));
    // The program's own package keeps its own summary.
    QVERIFY(field(QStringLiteral("Description")).startsWith(QLatin1String("SDR spirit box")));
}

// No widgets are used here; the tests only run CPack and dpkg-deb.
QTEST_GUILESS_MAIN(TestDebPackage)
#include "tst_debpackage.moc"
