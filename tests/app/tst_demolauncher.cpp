// The demo package's launcher as `cmake --install` lays it out beside the program in a
// private prefix: it starts the program with the simulated receiver and a simulated meter on a
// pseudo-terminal, and leaves nothing running or lying about when it is stopped.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString output;
};

Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(10000)) {
        result.output = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    process.waitForFinished(120000);
    result.output = QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

} // namespace

class TestDemoLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsTheProgramWithTheSimulators();
    void receiverIsHiddenFromOtherSoapyPrograms();

private:
    QString installed(const QString &relative) const { return m_prefix.filePath(relative); }

    QTemporaryDir m_prefix;
};

void TestDemoLauncher::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    for (const QStringList &extra : {QStringList(), QStringList{QStringLiteral("--component"), QStringLiteral("Demo")}}) {
        const Run install = run(QStringLiteral(VESK_CMAKE_COMMAND),
                                QStringList{QStringLiteral("--install"), QStringLiteral(VESK_BINARY_DIR),
                                            QStringLiteral("--prefix"), m_prefix.path()}
                                    + extra);
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    }
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/vesk-halvane-demo"))).isExecutable());
}

void TestDemoLauncher::startsTheProgramWithTheSimulators()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Its meter folder and the program's lock in a folder of this test; only the modules the
    // launcher names are seen.
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    env.insert(QStringLiteral("SOAPY_SDR_ROOT"), QStringLiteral("/nonexistent"));
    env.remove(QStringLiteral("SOAPY_SDR_PLUGIN_PATH"));
    env.remove(QStringLiteral("VESK_HALVANE_EMF_PORT"));
    env.remove(QStringLiteral("VESK_SIM_RECEIVER_ARGS"));
    env.insert(QStringLiteral("HOME"), temp.filePath(QStringLiteral("home")));

    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.start(installed(QStringLiteral("bin/vesk-halvane-demo")), QStringList());
    QVERIFY(launcher.waitForStarted(10000));
    QString log;
    const auto logged = [&](const QString &text) {
        log += QString::fromLocal8Bit(launcher.readAll());
        return log.contains(text);
    };
    // The program finds the simulated receiver by itself, opens it and sweeps; it connects to
    // the meter the launcher started.
    QTRY_VERIFY2_WITH_TIMEOUT(logged(QStringLiteral("SweepEngine: We successfully opened device: Simulated Receiver")),
                              qPrintable(log), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(logged(QStringLiteral("MainWindow: Sweep engine started")), qPrintable(log), 30000);
    const QString meterLink = temp.path() + QStringLiteral("/vesk-halvane-demo.");
    QTRY_VERIFY2_WITH_TIMEOUT(logged(QStringLiteral("EMFSerialReader: We connected to ") + meterLink),
                              qPrintable(log), 30000);
    const QStringList runtime =
        QDir(temp.path()).entryList({QStringLiteral("vesk-halvane-demo.*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runtime.size(), 1);
    const QString link = temp.filePath(runtime.first() + QStringLiteral("/emf-meter"));
    QVERIFY(QFileInfo(link).exists());

    // Stopping the launcher stops the program and then the meter, and takes its folder away.
    launcher.terminate();
    QVERIFY(launcher.waitForFinished(30000));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(temp.filePath(runtime.first())), 10000);
    const Run left = run(QStringLiteral("pgrep"), {QStringLiteral("-f"), m_prefix.path()});
    QVERIFY2(left.output.trimmed().isEmpty(), qPrintable(left.output));
}

void TestDemoLauncher::receiverIsHiddenFromOtherSoapyPrograms()
{
#ifdef VESK_SOAPYSDRUTIL
    // A SoapySDR program whose modules root is the prefix looks in its lib/SoapySDR folders:
    // the simulated receiver is not there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOAPY_SDR_ROOT"), m_prefix.path());
    env.remove(QStringLiteral("SOAPY_SDR_PLUGIN_PATH"));
    const Run find = run(QStringLiteral(VESK_SOAPYSDRUTIL), {QStringLiteral("--find=driver=vesksim")}, env);
    QVERIFY2(find.output.contains(QLatin1String("No devices found")), qPrintable(find.output));
    QVERIFY2(!find.output.contains(QLatin1String("Simulated Receiver")), qPrintable(find.output));
    // Named by the launcher's variable, the same SoapySDR finds it.
    env.insert(QStringLiteral("SOAPY_SDR_PLUGIN_PATH"), installed(QStringLiteral(VESK_INSTALL_LIBDIR "/vesk-halvane/soapy-modules")));
    const Run named = run(QStringLiteral(VESK_SOAPYSDRUTIL), {QStringLiteral("--find=driver=vesksim")}, env);
    QVERIFY2(named.output.contains(QLatin1String("Simulated Receiver")), qPrintable(named.output));
#else
    QSKIP("SoapySDRUtil is not installed (package soapysdr-tools)");
#endif
}

QTEST_GUILESS_MAIN(TestDemoLauncher)
#include "tst_demolauncher.moc"
