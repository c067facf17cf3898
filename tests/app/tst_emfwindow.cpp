// The window with a meter: the simulated meter on a real pseudo-terminal, named through
// VESK_HALVANE_EMF_PORT, is found and connected by the start-up auto-connect; its readings
// and spikes reach the EMF display, the timeline and the detection log.
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WidgetLookup.h"
#include "emf/EMFSerialReader.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/EMFTimelineWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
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

private:
    QTemporaryDir m_dir;
};

void TestEMFWindow::startupConnectsTheMeterAndShowsReadings()
{
    const QString link = m_dir.filePath(QStringLiteral("emf-meter"));
    QProcess meter;
    meter.start(QStringLiteral(VESK_SIMMETER),
                {QStringLiteral("--link"), link, QStringLiteral("--spike-every"), QStringLiteral("4")});
    QVERIFY(meter.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 10000);
    qputenv("VESK_HALVANE_EMF_PORT", QFile::encodeName(link));
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");

    MainWindow window;
    window.show();
    QPushButton *connectButton = child<QPushButton>(window, "connectEmfButton");
    QTRY_COMPARE_WITH_TIMEOUT(connectButton->text(), QStringLiteral("Disconnect"), 10000);
    auto *ports = child<QComboBox>(window, "emfPortList");
    QVERIFY(ports->itemText(0).startsWith(link + QStringLiteral(" (")));

    QLabel *display = child<QLabel>(window, "emfDisplay");
    QTRY_VERIFY_WITH_TIMEOUT(display->text() != QStringLiteral("EMF: -- mG"), 10000);
    // Every fourth poll is a spike: the display turns bold red for it, and back after.
    QTRY_VERIFY_WITH_TIMEOUT(display->styleSheet().contains(QStringLiteral("#ff0000")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(display->styleSheet().contains(QStringLiteral("#ff6b6b")), 10000);
    auto *log = child<DetectionLogWidget>(window, "detectionLog");
    QTRY_VERIFY_WITH_TIMEOUT(!log->entries().isEmpty(), 10000);
    QCOMPARE(log->entries().first().kind, QStringLiteral("emf"));
    QVERIFY(child<EMFTimelineWidget>(window, "emfTimeline")->points().size() >= 4);

    // The meter is unplugged: the program keeps running, readings stop, and the button says
    // what is true: there is nothing connected.
    meter.kill();
    meter.waitForFinished(10000);
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess(window).emfReader()->isConnected(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(connectButton->text(), QStringLiteral("Connect"), 5000);
    const QString last = display->text();
    const auto points = child<EMFTimelineWidget>(window, "emfTimeline")->points().size();
    QTest::qWait(300);
    QCOMPARE(display->text(), last);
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

QTEST_MAIN(TestEMFWindow)
#include "tst_emfwindow.moc"
