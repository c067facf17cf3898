// The window with a meter: the simulated meter on a real pseudo-terminal, named through
// VESK_HALVANE_EMF_PORT, is found and connected by the start-up auto-connect; its readings
// and spikes reach the EMF display, the timeline and the detection log.
#include "MainWindowTestAccess.h"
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

namespace {

QLabel *emfDisplay(QWidget &root)
{
    for (QLabel *l : root.findChildren<QLabel *>())
        if (l->text().startsWith(QStringLiteral("EMF: ")) && l->text().endsWith(QStringLiteral(" mG")))
            return l;
    return nullptr;
}

} // namespace

class TestEMFWindow : public QObject
{
    Q_OBJECT

private slots:
    void startupConnectsTheMeterAndShowsReadings();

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
    QPushButton *connectButton = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((connectButton = [&]() -> QPushButton * {
                                 for (QPushButton *b : window.findChildren<QPushButton *>())
                                     if (b->text() == QStringLiteral("Disconnect"))
                                         return b;
                                 return nullptr;
                             }()),
                             10000);
    auto *ports = window.findChildren<QComboBox *>().last();
    QVERIFY(ports->itemText(0).startsWith(link + QStringLiteral(" (")));

    QLabel *display = emfDisplay(window);
    QVERIFY(display);
    QTRY_VERIFY_WITH_TIMEOUT(display->text() != QStringLiteral("EMF: -- mG"), 10000);
    // Every fourth poll is a spike: the display turns bold red for it, and back after.
    QTRY_VERIFY_WITH_TIMEOUT(display->styleSheet().contains(QStringLiteral("#ff0000")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(display->styleSheet().contains(QStringLiteral("#ff6b6b")), 10000);
    auto *log = window.findChild<DetectionLogWidget *>();
    QTRY_VERIFY_WITH_TIMEOUT(!log->entries().isEmpty(), 10000);
    QCOMPARE(log->entries().first().kind, QStringLiteral("emf"));
    QVERIFY(window.findChild<EMFTimelineWidget *>()->points().size() >= 4);

    // The meter is unplugged: the program keeps running and readings stop.
    meter.kill();
    meter.waitForFinished(10000);
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowTestAccess(window).emfReader()->isConnected(), 10000);
    const QString last = display->text();
    const auto points = window.findChild<EMFTimelineWidget *>()->points().size();
    QTest::qWait(300);
    QCOMPARE(display->text(), last);
    QCOMPARE(window.findChild<EMFTimelineWidget *>()->points().size(), points);

    connectButton->click();
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));

    // Plugged in again: reading times restart at the new connection, and so does the timeline.
    QProcess again;
    again.start(QStringLiteral(VESK_SIMMETER), {QStringLiteral("--link"), link});
    QVERIFY(again.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 10000);
    connectButton->click();
    QCOMPARE(connectButton->text(), QStringLiteral("Disconnect"));
    QVERIFY(window.findChild<EMFTimelineWidget *>()->points().empty());
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<EMFTimelineWidget *>()->points().empty(), 10000);
    again.terminate();
    again.waitForFinished(10000);
}

QTEST_MAIN(TestEMFWindow)
#include "tst_emfwindow.moc"
