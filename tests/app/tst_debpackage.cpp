// The Debian package CPack builds from the install layout: what it holds and what it
// depends on, as dpkg sees it.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kAppId = QStringLiteral(VESK_APP_ID);

struct Run
{
    int exitCode = -1;
    QString output;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(10000)) {
        result.output = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    process.waitForFinished(280000);
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    if (result.exitCode != 0)
        result.output += errors;
    return result;
}

} // namespace

class TestDebPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controlFields_data();
    void controlFields();
    void dependsNamesDebianPackages();
    void holdsTheInstalledLayout_data();
    void holdsTheInstalledLayout();
    void leavesOutTheSimulators();

private:
    QString field(const QString &name) const;

    QTemporaryDir m_out;
    QString m_deb;
    QStringList m_files;
};

void TestDebPackage::initTestCase()
{
    QVERIFY(m_out.isValid());
    const Run cpack = run(QStringLiteral(VESK_CPACK_COMMAND),
                          {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                           QStringLiteral(VESK_BINARY_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
                           m_out.path()});
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
    const QStringList debs = QDir(m_out.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = QDir(m_out.path()).filePath(debs.first());

    const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), m_deb});
    QVERIFY2(contents.exitCode == 0, qPrintable(contents.output));
    // "drwxr-xr-x root/root 0 2026-01-01 00:00 ./usr/bin/vesk-halvane": the path is the last column.
    for (const QString &line : contents.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        m_files << line.section(QLatin1Char(' '), -1);
}

QString TestDebPackage::field(const QString &name) const
{
    return run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_deb, name}).output.trimmed();
}

void TestDebPackage::controlFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("package") << QStringLiteral("Package") << QStringLiteral("vesk-halvane");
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
    QVERIFY(!depends.contains(QLatin1String("ggml")));
}

void TestDebPackage::holdsTheInstalledLayout_data()
{
    QTest::addColumn<QString>("path");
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
    QVERIFY2(m_files.contains(path), qPrintable(m_files.join(QLatin1Char('\n'))));
}

void TestDebPackage::leavesOutTheSimulators()
{
    QVERIFY(!m_files.isEmpty());
    for (const QString &file : std::as_const(m_files)) {
        QVERIFY2(!file.contains(QLatin1String("simmeter")) && !file.contains(QLatin1String("soapy")),
                 qPrintable(file));
        QVERIFY2(!file.startsWith(QLatin1String("./usr/include")), qPrintable(file));
    }
}

QTEST_GUILESS_MAIN(TestDebPackage)
#include "tst_debpackage.moc"
