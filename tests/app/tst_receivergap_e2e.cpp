// A receiver that stops sending while the window records, through the real SoapySDR and the
// simulated receiver: the status bar and the REC label say so in plain words, the event log
// keeps the gap, and the window goes back to normal when samples return.
#include "app/MainWindow.h"
#include "common/SessionKeys.h"
#include "session/SessionRecorder.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/WidgetLookup.h"

#include <QDir>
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

namespace {

constexpr int kWaitMs = 20000;

QList<QJsonObject> gapLines(const QString &eventLog)
{
    QList<QJsonObject> lines;
    QFile file(eventLog);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(sessionfiles::kType).toString() == sessionfiles::kReceiverGapType)
            lines << object;
    }
    return lines;
}

} // namespace

class TestReceiverGapE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void gapIsToldAndRecorded_data();
    void gapIsToldAndRecorded();
};

void TestReceiverGapE2E::initTestCase()
{
    qunsetenv("PULSE_SERVER");
    qputenv("PULSE_RUNTIME_PATH", "/nonexistent");
}

void TestReceiverGapE2E::gapIsToldAndRecorded_data()
{
    QTest::addColumn<QByteArray>("args");
    QTest::addColumn<bool>("samplesReturn");
    QTest::newRow("the receiver sends again while recording") << QByteArray("read_stall_ms=3000,read_stall_count=2")
                                                              << true;
    QTest::newRow("the recording ends inside the gap") << QByteArray("read_stall_ms=8000") << false;
}

void TestReceiverGapE2E::gapIsToldAndRecorded()
{
    QFETCH(QByteArray, args);
    QFETCH(bool, samplesReturn);
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("VESK_SIM_RECEIVER_ARGS", args);

    auto window = std::make_unique<MainWindow>();
    window->show();
    QStatusBar *status = window->statusBar();
    QStringList messages;
    connect(status, &QStatusBar::messageChanged, this, [&messages](const QString &text) { messages << text; });
    auto *label = child<QLabel>(*window, "recStatus");

    // The window opens the receiver and sweeps by itself; recording starts in the silence.
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(*window, "stopSweepButton")->isEnabled(), kWaitMs);
    child<QPushButton>(*window, "recButton")->click();
    QVERIFY(MainWindowTestAccess(*window).recorder()->isRecording());
    const QString folder = MainWindowTestAccess(*window).chain()->sessionDirectory();

    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("REC: ACTIVE (no signal from receiver)"), kWaitMs);
    QVERIFY2(status->currentMessage().startsWith(QStringLiteral("The receiver has sent nothing for ")),
             qPrintable(status->currentMessage()));
    QVERIFY(label->toolTip().contains(QStringLiteral("receiver gap")));

    if (samplesReturn) {
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("REC: ACTIVE"), kWaitMs);
        QVERIFY2(status->currentMessage().startsWith(QStringLiteral("The receiver is sending again after ")),
                 qPrintable(status->currentMessage()));
    }
    child<QPushButton>(*window, "stopRecButton")->click();
    QCOMPARE(label->text(), QStringLiteral("REC: Off"));

    const QList<QJsonObject> gaps = gapLines(folder + QStringLiteral("/events.jsonl"));
    QCOMPARE(gaps.size(), 1);
    const double start = gaps.first().value(sessionfiles::kGapStart).toDouble(-1.0);
    const double end = gaps.first().value(sessionfiles::kGapEnd).toDouble(-1.0);
    // The gap began before the recording (the sweep stalled at its first read): it is kept
    // from the recording's start.
    QVERIFY2(start == 0.0 && end > 0.5, qPrintable(QStringLiteral("%1 .. %2").arg(start).arg(end)));
    QCOMPARE(gaps.first().value(sessionfiles::kSamplesReturned).toBool(!samplesReturn), samplesReturn);
    QCOMPARE(gaps.first().value(sessionfiles::kSessionTime).toDouble(), end);
    window.reset();
}

QTEST_MAIN(TestReceiverGapE2E)
#include "tst_receivergap_e2e.moc"
