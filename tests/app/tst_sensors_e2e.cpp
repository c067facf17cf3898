// The sensor hub in the running program, end to end: the simulated receiver sweeping FM, the
// simulated meter spiking on a pseudo-terminal, a spoken question on a simulated microphone
// (a private PulseAudio server) and, on a private system bus, iio-sensor-proxy as
// python3-dbusmock plays it. REC starts the investigation and STOP REC ends it; what the hub
// found is in the session folder, the detection log, the status bar and the Session Review.
#include "app/SessionReviewWindow.h"
#include "common/MultiSensorAnomaly.h"
#include "emf/EMFSerialReader.h"
#include "sdr/SweepEngine.h"
#include "sensors/SensorHub.h"
#include "session/SessionRecorder.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/app/SimulatedMeter.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tests/support/WidgetLookup.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/SessionEventModel.h"
#include "widgets/SessionTimelinePlot.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::PrivateSystemBus;
using vesk::halvane::test::PulseAudioSimulation;
using vesk::halvane::test::SimulatedMeter;
using vesk::halvane::test::speakInto;

namespace {

const QString kProxy = QStringLiteral("iio-sensors-proxy");

QJsonDocument readJson(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
}

QList<QJsonObject> eventLines(const QString &folder)
{
    QList<QJsonObject> lines;
    QFile file(folder + QStringLiteral("/events.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

std::set<int> categoriesOf(const QJsonObject &anomaly)
{
    std::set<int> categories;
    for (const QJsonValue &reading : anomaly.value(QStringLiteral("readings")).toArray())
        categories.insert(reading.toObject().value(QStringLiteral("category")).toInt(-1));
    return categories;
}

int countShown(const DetectionLogWidget *log, const QString &kind)
{
    return int(std::count_if(log->entries().cbegin(), log->entries().cend(),
                             [&kind](const DetectionLogWidget::LogEntry &e) { return e.kind == kind; }));
}

} // namespace

class TestSensorsE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void anomalyReachesTheFilesAndTheLog();
    void reviewShowsTheMultiSensorMarker();

private:
    // The window sweeping and reading the meter, in Interactive mode.
    void startInvestigatingWindow(MainWindow &window, MainWindowTestAccess &access);
    void setLight(double level);

    QTemporaryDir m_dir;
    PrivateSystemBus m_bus;
    PulseAudioSimulation m_pulse;
    SimulatedMeter m_meter;
    QString m_question;
};

void TestSensorsE2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Both before the first use of the system bus and of the audio libraries.
    QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));

    QVERIFY(m_meter.start(m_dir.path()));

    m_question = m_dir.filePath(QStringLiteral("question.wav"));
    QVERIFY(speakInto(m_question, QStringLiteral("Is anybody here with us tonight? Give us a sign. "
                                               "Knock once for yes.")));
}

void TestSensorsE2E::cleanupTestCase()
{
    m_meter.stop();
    m_pulse.stop();
    m_bus.stop();
}

void TestSensorsE2E::startInvestigatingWindow(MainWindow &window, MainWindowTestAccess &access)
{
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(access.sweepEngine()->isSweeping(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(access.emfReader()->isConnected(), 20000);
    child<QAbstractButton>(window, "interactiveCaptureButton")->click();
    // The meter is a sensor once it is connected; the detectors are from the start.
    QTRY_VERIFY_WITH_TIMEOUT(access.onChainThread([&access] { return access.sensorHub()->sensorCount(); }) >= 3, 10000);
}

void TestSensorsE2E::setLight(double level)
{
    const QDBusMessage reply = m_bus.mockCall(
        QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("/net/hadess/SensorProxy"),
        QStringLiteral("SetInternalProperty"),
        {QStringLiteral("net.hadess.SensorProxy"), QStringLiteral("LightLevel"), QVariant::fromValue(QDBusVariant(level))});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

void TestSensorsE2E::anomalyReachesTheFilesAndTheLog()
{
    MainWindow window;
    MainWindowTestAccess access(window);
    startInvestigatingWindow(window, access);
    auto *log = child<DetectionLogWidget>(window, "detectionLog");
    const int shownBefore = countShown(log, QStringLiteral("multisensor"));
    QSignalSpy found(access.sensorHub(), &SensorHub::multiSensorAnomalyDetected);

    child<QPushButton>(window, "recButton")->click();
    QVERIFY(access.recorder()->isRecording());
    QCOMPARE(access.onChainThread([&access] { return access.sensorHub()->investigationState(); }), InvestigationState::Active);
    QElapsedTimer recorded;
    recorded.start();
    QVERIFY(m_pulse.startMicrophoneFeed(m_question));
    // A voice heard with confidence while the meter spikes twice a second.
    QTRY_VERIFY_WITH_TIMEOUT(!found.isEmpty(), 40000);
    QTRY_COMPARE(child<QLabel>(window, "sensorStatus")->text(),
                 QStringLiteral("MULTI-SENSOR: %1").arg(found.size()));
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().startsWith(QStringLiteral("Multi-sensor anomaly: ")),
                             20000);
    QTest::qWait(1500);
    child<QPushButton>(window, "stopRecButton")->click();
    const double seconds = recorded.elapsed() / 1000.0;
    QCOMPARE(access.onChainThread([&access] { return access.sensorHub()->investigationState(); }), InvestigationState::Idle);
    const QString folder = access.recorder()->sessionDirectory();
    const int anomalies = int(found.size());

    // anomalies.json: every multi-sensor anomaly, with the meter and a voice among them.
    const QJsonArray summary = readJson(folder + QStringLiteral("/anomalies.json")).array();
    QCOMPARE(int(summary.size()), anomalies);
    bool meterAndVoice = false;
    for (const QJsonValue &entry : summary) {
        const std::set<int> categories = categoriesOf(entry.toObject());
        QVERIFY(categories.size() >= 2);
        meterAndVoice = meterAndVoice
                        || (categories.count(int(SensorCategory::EMFMeter))
                            && (categories.count(int(SensorCategory::RFReceiver))
                                || categories.count(int(SensorCategory::AudioCapture))));
    }
    QVERIFY2(meterAndVoice, "no anomaly paired the meter with a voice");

    // events.jsonl: a line per anomaly, every anomalous reading, routine readings thinned.
    int multiLines = 0;
    int meterReadings = 0;
    int meterAnomalies = 0;
    for (const QJsonObject &line : eventLines(folder)) {
        const QString type = line.value(QStringLiteral("type")).toString();
        const bool meter = line.value(QStringLiteral("category")).toInt(-1) == int(SensorCategory::EMFMeter);
        if (type == QStringLiteral("multi_sensor_anomaly"))
            ++multiLines;
        else if (type == QStringLiteral("anomaly") && meter)
            ++meterAnomalies;
        else if (type == QStringLiteral("sensor_reading") && meter)
            ++meterReadings;
    }
    QCOMPARE(multiLines, anomalies);
    // The meter spikes twice a second: every spike is there, its ten readings a second are not.
    QVERIFY2(meterAnomalies >= int(seconds), qPrintable(QString::number(meterAnomalies)));
    QVERIFY2(meterReadings >= 1 && meterReadings <= int(seconds) + 2,
             qPrintable(QStringLiteral("%1 meter reading lines in %2 s").arg(meterReadings).arg(seconds)));

    // The detection log shows each one in its own kind.
    QCOMPARE(countShown(log, QStringLiteral("multisensor")) - shownBefore, anomalies);

    // session.json: the devices attached at the start, the simulated receiver among them.
    const QJsonArray devices =
        readJson(folder + QStringLiteral("/session.json")).object().value(QStringLiteral("connected_devices")).toArray();
    bool receiver = false;
    for (const QJsonValue &device : devices)
        receiver = receiver || device.toObject().value(QStringLiteral("bus_path")).toString()
                                   == QStringLiteral("sdr:vesksim:SIM00000001");
    QVERIFY2(receiver, QJsonDocument(devices).toJson().constData());

    // The Sensors dock lists the sensors with what they last read.
    auto *sensors = child<QTableWidget>(window, "sensorTable");
    QStringList names;
    for (int row = 0; row < sensors->rowCount(); ++row)
        names << sensors->item(row, 0)->text();
    QVERIFY2(names.contains(QStringLiteral("EMF Meter")) && names.contains(QStringLiteral("Radio Voice Detector")),
             qPrintable(names.join(',')));
    QVERIFY(child<QTableWidget>(window, "deviceTable")->rowCount() >= 1);
}

void TestSensorsE2E::reviewShowsTheMultiSensorMarker()
{
    QVERIFY2(m_bus.startTemplate(kProxy, QStringLiteral(R"({"has_ambient_light": true, "light_level": 100.0})")),
             qPrintable(m_bus.errorString()));
    MainWindow window;
    MainWindowTestAccess access(window);
    startInvestigatingWindow(window, access);
    QTRY_VERIFY_WITH_TIMEOUT(access.onChainThread([&access] {
        return access.sensorHub()->sensorsByCategory(SensorCategory::Environmental).size();
    }) == 1,
                             10000);
    QSignalSpy found(access.sensorHub(), &SensorHub::multiSensorAnomalyDetected);

    child<QPushButton>(window, "recButton")->click();
    // Someone switches a lamp on and off in the room, while the meter spikes.
    bool withLight = false;
    for (int i = 0; i < 12 && !withLight; ++i) {
        setLight(i % 2 ? 100.0 : 900.0);
        QTest::qWait(700);
        for (const QList<QVariant> &signal : std::as_const(found)) {
            for (const SensorReading &reading : signal.at(0).value<MultiSensorAnomaly>().readings)
                withLight = withLight || reading.category == SensorCategory::Environmental;
        }
    }
    QVERIFY2(withLight, "the light changes were never part of a multi-sensor anomaly");
    child<QPushButton>(window, "stopRecButton")->click();
    const QString folder = access.recorder()->sessionDirectory();
    bool lightInFile = false;
    for (const QJsonValue &entry : readJson(folder + QStringLiteral("/anomalies.json")).array())
        lightInFile = lightInFile || categoriesOf(entry.toObject()).count(int(SensorCategory::Environmental));
    QVERIFY(lightInFile);

    // The Session Review of the recording shows the multi-sensor anomalies as their own marker.
    access.openSession(folder);
    QTRY_VERIFY_WITH_TIMEOUT(access.reviewWindow() && access.reviewWindow()->session(), 20000);
    SessionReviewWindow *review = access.reviewWindow();
    const RecordedSession *session = review->session();
    const auto markers = std::count_if(session->events.cbegin(), session->events.cend(), [](const RecordedEvent &e) {
        return e.kind == RecordedEventKind::MultiSensor;
    });
    QCOMPARE(int(markers), int(found.size()));
    auto *plot = child<SessionTimelinePlot>(*review, "reviewPlot");
    QVERIFY(plot->shownMarkers(RecordedEventKind::MultiSensor) >= 1);
    child<QComboBox>(*review, "reviewKindFilter")->setCurrentIndex(5);
    auto *table = child<QTableView>(*review, "reviewEventTable");
    QCOMPARE(table->model()->rowCount(), int(markers));
    QVERIFY(table->model()->index(0, SessionEventModel::Text).data().toString().contains(QStringLiteral("Ambient Light"))
            || markers > 1);
    m_bus.stopTemplate(kProxy);
}

QTEST_MAIN(TestSensorsE2E)
#include "tst_sensors_e2e.moc"
