// The window with a meter: the simulated meter on a real pseudo-terminal, named through
// VESK_HALVANE_EMF_PORT, is found and connected by the start-up auto-connect; its readings
// and spikes reach the EMF display, the timeline and the detection log.
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WidgetLookup.h"
#include "emf/EMFSerialReader.h"
#include "session/SessionRecorder.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/EMFTimelineWidget.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

class TestEMFWindow : public QObject
{
    Q_OBJECT

private slots:
    void startupConnectsTheMeterAndShowsReadings();
    void startupLeavesPortsThatAreNoMeterAlone();
    void spikeRuleChosenInTheMonitorIsUsedAndRecorded();
    void meterSendingNonsenseIsShownAsSuch();

private:
    // Starts the simulated meter on a pseudo-terminal linked as `name` in the test's folder
    // and points the window at it (with no receiver); the link, or empty when it did not come.
    QString startMeter(QProcess &meter, const QString &name, const QStringList &options);

    QTemporaryDir m_dir;
};

QString TestEMFWindow::startMeter(QProcess &meter, const QString &name, const QStringList &options)
{
    const QString link = m_dir.filePath(name);
    meter.start(QStringLiteral(VESK_SIMMETER), QStringList{QStringLiteral("--link"), link} + options);
    if (!meter.waitForStarted(10000) || !QTest::qWaitFor([&] { return QFileInfo::exists(link); }, 10000))
        return QString();
    qputenv("VESK_HALVANE_EMF_PORT", QFile::encodeName(link));
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
    return link;
}

void TestEMFWindow::startupConnectsTheMeterAndShowsReadings()
{
    QProcess meter;
    const QString link =
        startMeter(meter, QStringLiteral("emf-meter"), {QStringLiteral("--spike-every"), QStringLiteral("4")});
    QVERIFY(!link.isEmpty());

    MainWindow window;
    window.show();
    QPushButton *connectButton = child<QPushButton>(window, "connectEmfButton");
    QTRY_COMPARE_WITH_TIMEOUT(connectButton->text(), QStringLiteral("Disconnect"), 10000);
    auto *ports = child<QComboBox>(window, "emfPortList");
    QVERIFY(ports->itemText(0).startsWith(link + QStringLiteral(" (")));

    QLabel *display = child<QLabel>(window, "emfDisplay");
    QLabel *status = child<QLabel>(window, "emfStatus");
    QTRY_VERIFY_WITH_TIMEOUT(display->text().endsWith(QStringLiteral(" mG")) && display->text() != QStringLiteral("EMF: -- mG"),
                             10000);
    // The status bar follows the meter too.
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("EMF: ")) && status->text().endsWith(QStringLiteral(" mG")),
                             5000);
    // Every fourth poll is a spike: the display turns bold red for it, and back after.
    QTRY_VERIFY_WITH_TIMEOUT(display->styleSheet().contains(QStringLiteral("#b00020")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(display->styleSheet().contains(QStringLiteral("#ff6b6b")), 10000);
    auto *log = child<DetectionLogWidget>(window, "detectionLog");
    QTRY_VERIFY_WITH_TIMEOUT(!log->entries().isEmpty(), 10000);
    QCOMPARE(log->entries().first().kind, QStringLiteral("emf"));
    QVERIFY(child<EMFTimelineWidget>(window, "emfTimeline")->points().size() >= 4);

    // The meter is unplugged: the program keeps running, readings stop, and the button, the
    // display and the status bar say what is true: there is nothing connected.
    meter.kill();
    meter.waitForFinished(10000);
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess(window).emfReader()->isConnected(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(connectButton->text(), QStringLiteral("Connect"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(display->text(), QStringLiteral("EMF: disconnected"), 5000);
    QCOMPARE(status->text(), QStringLiteral("EMF: disconnected"));
    QVERIFY(!display->styleSheet().contains(QStringLiteral("#b00020")));
    const auto points = child<EMFTimelineWidget>(window, "emfTimeline")->points().size();
    QTest::qWait(300); // nothing more may arrive: a wait for the absence of readings
    QCOMPARE(display->text(), QStringLiteral("EMF: disconnected"));
    QCOMPARE(child<EMFTimelineWidget>(window, "emfTimeline")->points().size(), points);
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));

    // Plugged in again: reading times restart at the new connection, and so does the timeline.
    QProcess again;
    again.start(QStringLiteral(VESK_SIMMETER), {QStringLiteral("--link"), link});
    QVERIFY(again.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 10000);
    connectButton->click();
    QCOMPARE(connectButton->text(), QStringLiteral("Disconnect"));
    QVERIFY(child<EMFTimelineWidget>(window, "emfTimeline")->points().empty());
    QTRY_VERIFY_WITH_TIMEOUT(!child<EMFTimelineWidget>(window, "emfTimeline")->points().empty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(QStringLiteral(" mG")), 5000);
    again.terminate();
    again.waitForFinished(10000);
}

void TestEMFWindow::startupLeavesPortsThatAreNoMeterAlone()
{
    // No named meter: only the system's own serial ports, none of which looks like a meter.
    qputenv("VESK_HALVANE_EMF_PORT", "");
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
    const auto ports = EMFSerialReader::enumerateDevices();
    for (const EmfPortInfo &port : ports) {
        if (port.isMeterCandidate())
            QSKIP("this machine has a serial port that looks like a meter");
    }
    if (ports.isEmpty())
        QSKIP("this machine has no serial port at all");

    LogCapture log;
    MainWindow window;
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(log.countContaining(QStringLiteral("Forced FM Broadcast profile")), 1, 10000);
    // Listed for the user to pick by hand, but nothing was opened or written to.
    QCOMPARE(child<QComboBox>(window, "emfPortList")->count(), ports.size());
    QVERIFY(!MainWindowTestAccess(window).emfReader()->isConnected());
    QCOMPARE(child<QPushButton>(window, "connectEmfButton")->text(), QStringLiteral("Connect"));
    QCOMPARE(log.countContaining(QStringLiteral("EMFSerialReader: We connected to")), 0);
}

void TestEMFWindow::spikeRuleChosenInTheMonitorIsUsedAndRecorded()
{
    // Near wiring: a steady 6 mG, and every fifth poll a rise to 15 mG.
    QProcess meter;
    const QString link = startMeter(meter, QStringLiteral("wiring-meter"),
                                    {QStringLiteral("--background"), QStringLiteral("6"), QStringLiteral("--noise"),
                                     QStringLiteral("0"), QStringLiteral("--spike-every"), QStringLiteral("5"),
                                     QStringLiteral("--spike-value"), QStringLiteral("15")});
    QVERIFY(!link.isEmpty());
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));

    MainWindow window;
    window.show();
    MainWindowTestAccess access(window);
    EMFSerialReader *reader = access.emfReader();
    QTRY_VERIFY_WITH_TIMEOUT(reader->isReading(), 10000);

    // The default: absolute, 5 mG. Every reading near the wiring is a spike.
    auto *mode = child<QComboBox>(window, "emfThresholdMode");
    auto *threshold = child<QDoubleSpinBox>(window, "emfThresholdSpin");
    QCOMPARE(mode->currentText(), QStringLiteral("Absolute"));
    QCOMPARE(threshold->value(), 5.0);
    // Long enough for the room's baseline to be one (the first second's readings are not).
    QSignalSpy before(reader, &EMFSerialReader::readingReceived);
    QTRY_VERIFY_WITH_TIMEOUT(before.size() >= int(EMFSpikeRule::kMinBaselineReadings) + 2, 10000);
    for (const auto &args : before)
        QVERIFY(args.at(0).value<EMFReading>().isSpike);

    // Above the room's baseline, 4 mG: only the rises.
    mode->setCurrentIndex(mode->findText(QStringLiteral("Above room baseline")));
    threshold->setValue(4.0);
    QCOMPARE(reader->thresholdMode(), EMFThresholdMode::AboveBaseline);
    QCOMPARE(reader->spikeThreshold(), 4.0);
    QSignalSpy after(reader, &EMFSerialReader::readingReceived);
    QTRY_VERIFY_WITH_TIMEOUT(after.size() >= 12, 10000);
    int rises = 0;
    for (const auto &args : after) {
        const EMFReading reading = args.at(0).value<EMFReading>();
        QCOMPARE(reading.isSpike, reading.emfMilligauss == 15.0);
        rises += reading.emfMilligauss == 15.0 ? 1 : 0;
    }
    QVERIFY(rises >= 2);

    // The rule goes into the session.
    child<QPushButton>(window, "recButton")->click();
    const QString folder = access.recorder()->sessionDirectory();
    QVERIFY(access.recorder()->isRecording());
    const QJsonObject meta = QJsonDocument::fromJson([&] {
                                 QFile file(folder + QStringLiteral("/session.json"));
                                 return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                             }())
                                 .object();
    QCOMPARE(meta.value(QStringLiteral("emf_threshold_mode")).toString(), QStringLiteral("above_baseline"));
    QCOMPARE(meta.value(QStringLiteral("emf_threshold_mg")).toDouble(), 4.0);
    child<QPushButton>(window, "stopRecButton")->click();
    meter.terminate();
    meter.waitForFinished(10000);
}

void TestEMFWindow::meterSendingNonsenseIsShownAsSuch()
{
    QProcess meter;
    const QString link =
        startMeter(meter, QStringLiteral("garbage-meter"), {QStringLiteral("--fault"), QStringLiteral("garbage")});
    QVERIFY(!link.isEmpty());

    MainWindow window;
    window.show();
    QLabel *status = child<QLabel>(window, "emfStatus");
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("EMF: unreadable data"), 15000);
    QCOMPARE(child<QLabel>(window, "emfDisplay")->text(), QStringLiteral("EMF: unreadable data"));
    meter.terminate();
    meter.waitForFinished(10000);
}

QTEST_MAIN(TestEMFWindow)
#include "tst_emfwindow.moc"
