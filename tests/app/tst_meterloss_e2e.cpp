// The EMF meter lost and found again while the window records: the meter's program on its
// pseudo-terminal is killed and started again on the same port. The window says what happened
// in plain words, reconnects by itself, and the event log keeps both moments.
#include "app/MainWindow.h"
#include "common/SessionKeys.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/app/SimulatedMeter.h"
#include "tests/support/WidgetLookup.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::SimulatedMeter;

namespace {

// Shared time limit for the waits below; waiting for the meter to come back uses a longer 45000
// ms.
constexpr int kWaitMs = 20000;

// Reads events.jsonl and keeps only the meter-lost and meter-back objects. A file that cannot be
// opened gives an empty list, so the size check fails. A blank or non-JSON line parses to an empty
// object whose type is an empty string, so it is dropped.
QList<QJsonObject> meterLines(const QString &eventLog)
{
    QList<QJsonObject> lines;
    QFile file(eventLog);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString type = object.value(sessionfiles::kType).toString();
        if (type == sessionfiles::kMeterLostType || type == sessionfiles::kMeterBackType)
            lines << object;
    }
    return lines;
}

} // namespace

class TestMeterLossE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lostMeterIsToldRecordedAndFoundAgain();
};

void TestMeterLossE2E::initTestCase()
{
    // No PulseAudio server can be reached by this process: the server setting is cleared and the
    // runtime path points nowhere.
    qunsetenv("PULSE_SERVER");
    qputenv("PULSE_RUNTIME_PATH", "/nonexistent");
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
}

void TestMeterLossE2E::lostMeterIsToldRecordedAndFoundAgain()
{
    QTemporaryDir home;
    // HOME is set to the temporary folder before the meter starts and the window is made, and the
    // port is looked for at HOME/emf-meter.
    qputenv("HOME", QFile::encodeName(home.path()));
    SimulatedMeter meter;
    QVERIFY(meter.start(home.path(), {}));
    const QString port = home.path() + QStringLiteral("/emf-meter");

    auto window = std::make_unique<MainWindow>();
    window->show();
    QStringList messages;
    // Every status message is kept, because a later message can replace the one checked for before
    // the check runs.
    connect(window->statusBar(), &QStatusBar::messageChanged, this,
            [&messages](const QString &text) { messages << text; });
    auto *emf = child<QLabel>(*window, "emfStatus");
    // The window connects to the meter named for it by itself.
    QTRY_VERIFY_WITH_TIMEOUT(emf->text().endsWith(QStringLiteral(" mG")), kWaitMs);
    child<QPushButton>(*window, "recButton")->click();
    // The session folder is taken while recording, so the event log can be found after Stop.
    const QString folder = MainWindowTestAccess(*window).chain()->sessionDirectory();

    meter.stop();
    QTRY_COMPARE_WITH_TIMEOUT(emf->text(), QStringLiteral("EMF: disconnected"), kWaitMs);
    const QString gone = QStringLiteral("The EMF meter on %1 went away (unplugged, switched off, or its connection "
                                        "ended).")
                             .arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(gone + QStringLiteral(" We keep trying to reach it.")), kWaitMs);
    // No status message may carry low-level error text such as "ioctl" or "File exists".
    for (const QString &message : messages)
        QVERIFY2(!message.contains(QStringLiteral("ioctl")) && !message.contains(QStringLiteral("File exists")),
                 qPrintable(message));

    // Started again on the same port: found without a click, and read again.
    QVERIFY(meter.start(home.path(), {}));
    // Finding the meter again gets 45 s rather than kWaitMs.
    QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QStringLiteral("The EMF meter on %1 is back.").arg(port)), 45000);
    QTRY_VERIFY_WITH_TIMEOUT(emf->text().endsWith(QStringLiteral(" mG")), kWaitMs);
    child<QPushButton>(*window, "stopRecButton")->click();

    // Exactly one loss and one return are expected, in that order. The logged reason is the status
    // text without its "We keep trying" tail.
    const QList<QJsonObject> lines = meterLines(folder + QStringLiteral("/events.jsonl"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).value(sessionfiles::kType).toString(), QString(sessionfiles::kMeterLostType));
    QCOMPARE(lines.at(0).value(sessionfiles::kPort).toString(), port);
    QCOMPARE(lines.at(0).value(sessionfiles::kReason).toString(), gone);
    QCOMPARE(lines.at(1).value(sessionfiles::kType).toString(), QString(sessionfiles::kMeterBackType));
    QCOMPARE(lines.at(1).value(sessionfiles::kPort).toString(), port);
    // The return must have a later session time than the loss.
    QVERIFY(lines.at(1).value(sessionfiles::kSessionTime).toDouble()
            > lines.at(0).value(sessionfiles::kSessionTime).toDouble());
    // The window is destroyed here, while the meter and the temporary home still exist.
    window.reset();
}

QTEST_MAIN(TestMeterLossE2E)
#include "tst_meterloss_e2e.moc"
