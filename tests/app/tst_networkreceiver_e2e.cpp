// A receiver elsewhere, end to end: SoapySDRServer serves the simulated receiver on loopback (in
// a network namespace of the test's own); the investigator adds it through the window's dialog,
// sweeps and records; the server is killed and started again mid-recording. The window says so
// and goes on, and the session folder keeps the gap: a "receiver_gap" line, and audio_sweep.wav
// on the recording's time axis.
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/SoapyRemoteServer.h"
#include "tests/support/WidgetLookup.h"

#include "app/AddReceiverDialog.h"
#include "sdr/SweepEngine.h"
#include "session/SessionRecorder.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::SoapyRemoteServer;
using vesk::halvane::test::whenModal;

class TestNetworkReceiverE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordingOutlivesTheServer();

private:
    QTemporaryDir m_home;
    SoapyRemoteServer m_server;
};

void TestNetworkReceiverE2E::initTestCase()
{
    if (const QString why = SoapyRemoteServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_networkreceiver_e2e"));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestNetworkReceiverE2E::recordingOutlivesTheServer()
{
    MainWindow window;
    window.show();
    MainWindowTestAccess access(window);
    SweepEngine *engine = access.sweepEngine();
    auto *list = child<QComboBox>(window, "sdrDeviceList");
    // Start-up has looked for local receivers (the simulated one, loaded here too) and opened
    // the first once the list is filled.
    QTRY_VERIFY_WITH_TIMEOUT(list->count() > 0, 20000);

    // The investigator adds the server, tests the connection, and adds it.
    QString tested;
    whenModal<AddReceiverDialog>(
        [&](AddReceiverDialog *dialog) {
            child<QLineEdit>(*dialog, "receiverAddress")->setText(m_server.address());
            child<QPushButton>(*dialog, "testConnectionButton")->click();
            QTRY_VERIFY_WITH_TIMEOUT(dialog->testResult().startsWith(QStringLiteral("Found")), 15000);
            tested = dialog->testResult();
            child<QPushButton>(*dialog, "addReceiverOkButton")->click();
        },
        &window);
    child<QPushButton>(window, "addReceiverButton")->click();
    QVERIFY2(tested.contains(QStringLiteral("Found 1 receiver")), qPrintable(tested));
    QVERIFY2(list->currentText().endsWith(QStringLiteral("[network]")), qPrintable(list->currentText()));

    auto *openClose = child<QPushButton>(window, "openCloseButton");
    if (engine->isDeviceOpen()) {
        child<QPushButton>(window, "stopSweepButton")->click();
        openClose->click(); // Close
    }
    openClose->click(); // Open
    QVERIFY(engine->isDeviceOpen());
    QVERIFY(engine->currentDeviceInfo().network);

    // Counted on this thread: the statuses come from the sweep's.
    QObject context;
    int statuses = 0;
    connect(engine, &SweepEngine::sweepStatusUpdated, &context, [&statuses] { ++statuses; });
    child<QPushButton>(window, "startSweepButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(statuses >= 10, 20000);

    child<QPushButton>(window, "recButton")->click();
    SessionRecorder *recorder = access.recorder();
    QVERIFY(recorder->isRecording());
    const QString folder = recorder->sessionDirectory();
    QElapsedTimer recorded;
    recorded.start();
    statuses = 0;
    QTRY_VERIFY_WITH_TIMEOUT(statuses >= 30, 20000);

    // Every message the status bar shows: the link's messages may be followed at once by the
    // stall watch's own ("has sent nothing", "sending again").
    QStringList messages;
    connect(window.statusBar(), &QStatusBar::messageChanged, &context,
            [&messages](const QString &message) { messages << message; });
    const auto said = [&messages](const QString &words) {
        return std::any_of(messages.cbegin(), messages.cend(), [&words](const QString &m) { return m.contains(words); });
    };
    // The server dies: the window says so, and the sweep waits for it.
    m_server.killServer();
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("stopped answering")), 10000);
    QVERIFY(engine->isSweeping());
    QVERIFY(recorder->isRecording());
    // Down for a while: a few reconnection attempts fail meanwhile.
    QTest::qWait(2000);

    // It comes back: the window says so, and the sweep goes on.
    QVERIFY2(m_server.startServer(), qPrintable(m_server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("is back")), 20000);
    statuses = 0;
    QTRY_VERIFY_WITH_TIMEOUT(statuses >= 30, 20000);

    child<QPushButton>(window, "stopRecButton")->click();
    const double recordedSeconds = double(recorded.elapsed()) / 1000.0;
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), 10000);

    // Every line of events.jsonl is a JSON object with a type; one of them is the gap.
    QFile events(folder + QStringLiteral("/events.jsonl"));
    QVERIFY(events.open(QIODevice::ReadOnly));
    QList<QJsonObject> gaps;
    for (const QByteArray &line : events.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        QVERIFY2(doc.isObject() && doc.object().value(QStringLiteral("type")).isString(), line.constData());
        if (doc.object().value(QStringLiteral("type")).toString() == QStringLiteral("receiver_gap"))
            gaps.append(doc.object());
    }
    QCOMPARE(gaps.size(), 1);
    const double start = gaps.front().value(QStringLiteral("start")).toDouble();
    const double end = gaps.front().value(QStringLiteral("end")).toDouble();
    QVERIFY2(start > 0.0 && end > start && end < recordedSeconds,
             qPrintable(QStringLiteral("gap %1 .. %2 s of %3 s").arg(start).arg(end).arg(recordedSeconds)));

    // audio_sweep.wav stays on the recording's time axis: silence stands in for the gap, so
    // the file lasts as long as the recording did, not that less the gap.
    QFile wav(folder + QStringLiteral("/audio_sweep.wav"));
    QVERIFY(wav.open(QIODevice::ReadOnly));
    const QByteArray header = wav.read(44);
    QCOMPARE(header.left(4), QByteArray("RIFF"));
    const quint32 rate = qFromLittleEndian<quint32>(header.constData() + 24);
    const quint16 bytesPerFrame = qFromLittleEndian<quint16>(header.constData() + 32);
    QVERIFY(rate > 0 && bytesPerFrame > 0);
    const double wavSeconds = double(wav.size() - 44) / double(bytesPerFrame) / double(rate);
    QVERIFY2(qAbs(wavSeconds - recordedSeconds) < (end - start) / 2.0 + 0.3,
             qPrintable(QStringLiteral("wav %1 s, recorded %2 s, gap %3 s").arg(wavSeconds).arg(recordedSeconds).arg(end - start)));

    for (const char *name : {"session.json", "transcriptions.json", "correlated_events.json", "anomalies.json"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), name);
        QVERIFY2(!QJsonDocument::fromJson(file.readAll()).isNull(), name);
    }
    qInfo().noquote() << QStringLiteral("Measured: gap %1 s in a %2 s recording; audio_sweep.wav %3 s")
                             .arg(end - start, 0, 'f', 2)
                             .arg(recordedSeconds, 0, 'f', 2)
                             .arg(wavSeconds, 0, 'f', 2);
}

QTEST_MAIN(TestNetworkReceiverE2E)
#include "tst_networkreceiver_e2e.moc"
