// The recorder fed by a real sensor hub: reading and anomaly lines in events.jsonl and the
// multi-sensor anomalies in anomalies.json.
#include "sensors/SensorHub.h"
#include "session/SessionRecorder.h"
#include "tests/sensors/TestSensor.h"
#include "tests/session/SessionFiles.h"

#include <QDir>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;

namespace {

// Each call draws a fresh UUID and takes the current time, so a test that later compares ids must
// keep the returned session, as recordingDrivesTheHubsInvestigation does with its local copy.
InvestigationSession liveSession()
{
    InvestigationSession session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("Live Investigation");
    session.startTime = QDateTime::currentDateTime();
    return session;
}

// Connects all three of the hub's announcements to the recorder; the tests read the files right
// after stopRecording(), so every reading or anomaly must have reached the recorder by then for
// its lines to be there.
void wire(SensorHub &hub, SessionRecorder &recorder)
{
    QObject::connect(&hub, &SensorHub::sensorReadingReceived, &recorder, &SessionRecorder::onSensorReading);
    QObject::connect(&hub, &SensorHub::sensorAnomalyDetected, &recorder, &SessionRecorder::onSensorAnomaly);
    QObject::connect(&hub, &SensorHub::multiSensorAnomalyDetected, &recorder, &SessionRecorder::onMultiSensorAnomaly);
}

} // namespace

// QtTest runs init() before every test function, so each one gets a new hub and new sensors, and
// anomaly history and correlation state never carry over from one test to the next.
class TestSessionSensors : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readingAndAnomalyLines();
    void anomalyOfThreeReadings();
    void noAnomalyGivesEmptyArray();
    void idleLeavesNoTrace();
    void routineReadingsAtMostOncePerSecond();
    void recordingDrivesTheHubsInvestigation();

private:
    std::unique_ptr<SensorHub> m_hub;
    // Kept in registration order, index 0 to 2: Probe1 as EMF meter, Probe2 thermal, Probe3
    // motion; the tests pick sensors by this index.
    QList<std::shared_ptr<TestSensor>> m_sensors;
};

void TestSessionSensors::init()
{
    m_hub = std::make_unique<SensorHub>();
    m_sensors.clear();
    // This order fixes the names and the summary text expected in anomalyOfThreeReadings:
    // "Probe1(EMF Meter), Probe2(Thermal), Probe3(Motion)".
    const QList<SensorCategory> categories{SensorCategory::EMFMeter, SensorCategory::Thermal, SensorCategory::Motion};
    for (int i = 0; i < categories.size(); ++i) {
        auto sensor = std::make_shared<TestSensor>(QStringLiteral("Probe%1").arg(i + 1), categories.at(i));
        sensor->initialize();
        m_hub->registerSensor(sensor);
        m_sensors << sensor;
    }
    // With three required, a multi-sensor anomaly needs every registered sensor;
    // noAnomalyGivesEmptyArray relies on two readings falling short.
    m_hub->setMinCorrelatedSensors(3);
    m_hub->startSession(QStringLiteral("Night"), QStringLiteral("Cellar"));
}

// A 0.25 reading on Probe1 and a 0.75 reading on Probe2 give three lines: both readings, plus one
// anomaly line for the 0.75 reading only.
void TestSessionSensors::readingAndAnomalyLines()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    wire(*m_hub, recorder);
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    const SensorReading quiet = m_sensors.at(0)->measure(0.25f, QJsonObject{{"mg", 1.5}});
    const SensorReading loud = m_sensors.at(1)->measure(0.75f, QJsonObject{{"celsius", 4.0}});
    recorder.stopRecording();

    bool ok = false;
    const QList<QJsonObject> lines = readJsonLines(tmp.filePath("events.jsonl"), &ok);
    QVERIFY(ok);
    QCOMPARE(lines.size(), 3); // two readings, one of them anomalous
    const QJsonObject first = lines.at(0);
    // QJsonObject::keys() returns its keys sorted, so this alphabetical list pins the exact set of
    // fields on a reading line.
    QCOMPARE(first.keys(), (QStringList{"anomaly_score", "category", "data", "sensor_id", "session_time",
                                        "timestamp", "type", "wall_clock"}));
    QCOMPARE(first.value("type").toString(), QStringLiteral("sensor_reading"));
    QCOMPARE(first.value("anomaly_score").toDouble(), 0.25);
    QCOMPARE(first.value("category").toInt(-1), 1);
    QCOMPARE(first.value("data").toObject(), (QJsonObject{{"mg", 1.5}}));
    // The sensor id is written in braced UUID form; it, the timestamp and the wall clock are
    // checked against the reading the sensor itself returned.
    QCOMPARE(first.value("sensor_id").toString(), quiet.sensorId.toString(QUuid::WithBraces));
    QCOMPARE(first.value("timestamp").toDouble(), quiet.timestamp);
    QCOMPARE(first.value("wall_clock").toString(), quiet.wallClock.toString(Qt::ISODate));

    QCOMPARE(lines.at(1).value("type").toString(), QStringLiteral("sensor_reading"));
    // The anomaly line has the reading line's keys minus wall_clock, and its timestamp matching
    // loud.timestamp ties it to the 0.75 reading.
    const QJsonObject anomaly = lines.at(2);
    QCOMPARE(anomaly.keys(), (QStringList{"anomaly_score", "category", "data", "sensor_id", "session_time",
                                          "timestamp", "type"}));
    QCOMPARE(anomaly.value("type").toString(), QStringLiteral("anomaly"));
    QCOMPARE(anomaly.value("category").toInt(-1), 4);
    QCOMPARE(anomaly.value("timestamp").toDouble(), loud.timestamp);
    // Each line is counted in the bytes written.
    QCOMPARE(recorder.bytesWritten(), quint64(readAll(tmp.filePath("events.jsonl")).size()));
}

// All three sensors read 0.9, meeting the three-sensor minimum, so exactly one multi-sensor
// anomaly lands in anomalies.json.
void TestSessionSensors::anomalyOfThreeReadings()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    wire(*m_hub, recorder);
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    QList<SensorReading> readings;
    for (const auto &sensor : m_sensors)
        readings << sensor->measure(0.9f, QJsonObject{{"value", 1}});
    recorder.stopRecording();

    const QJsonArray anomalies = readJson(tmp.filePath("anomalies.json")).array();
    QCOMPARE(anomalies.size(), 1);
    const QJsonObject entry = anomalies.at(0).toObject();
    QCOMPARE(entry.keys(), (QStringList{"aggregate_score", "readings", "sensor_count", "summary", "timestamp"}));
    QCOMPARE(entry.value("sensor_count").toInt(-1), 3);
    const float scoreSum = 0.9f + 0.9f + 0.9f; // added in single precision, as the hub does
    // 0.9f summed three times in float and then divided by 3.0f need not equal the double 0.9, so
    // comparing against 0.9 directly could fail.
    QCOMPARE(entry.value("aggregate_score").toDouble(), double(scoreSum / 3.0f));
    QCOMPARE(entry.value("summary").toString(),
             QStringLiteral("3 sensors: Probe1(EMF Meter), Probe2(Thermal), Probe3(Motion) (score: 0.900)"));
    // The entry's timestamp is the mean of the three readings' timestamps, computed here in
    // double.
    const double meanTime = (readings.at(0).timestamp + readings.at(1).timestamp + readings.at(2).timestamp) / 3.0;
    QCOMPARE(entry.value("timestamp").toDouble(), meanTime);
    const QJsonArray entryReadings = entry.value("readings").toArray();
    QCOMPARE(entryReadings.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject r = entryReadings.at(i).toObject();
        // Readings inside an entry carry only these four keys, without timestamp or session_time.
        QCOMPARE(r.keys(), (QStringList{"anomaly_score", "category", "data", "sensor_id"}));
        QCOMPARE(r.value("sensor_id").toString(), readings.at(i).sensorId.toString(QUuid::WithBraces));
        QCOMPARE(r.value("category").toInt(-1), int(readings.at(i).category));
    }
    // Three readings, three anomalous readings, and the multi-sensor anomaly itself as a line
    // with the keys of its anomalies.json entry: beyond the summary's bound it is kept there.
    bool ok = false;
    const QList<QJsonObject> lines = readJsonLines(tmp.filePath("events.jsonl"), &ok);
    QVERIFY(ok);
    QCOMPARE(lines.size(), 7);
    QList<QJsonObject> multi;
    for (const QJsonObject &l : lines)
        if (l.value("type").toString() == QStringLiteral("multi_sensor_anomaly"))
            multi << l;
    QCOMPARE(multi.size(), 1);
    QJsonObject line = multi.first();
    // Once type and session_time are dropped, the line must equal the anomalies.json entry, so it
    // holds exactly the entry's fields plus those two.
    QVERIFY(line.value("session_time").isDouble());
    line.remove("type");
    line.remove("session_time");
    QCOMPARE(line, entry);
}

// Even with no multi-sensor anomaly, anomalies.json must be written as a JSON array, empty, rather
// than left out.
void TestSessionSensors::noAnomalyGivesEmptyArray()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    wire(*m_hub, recorder);
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    m_sensors.at(0)->measure(0.9f);
    m_sensors.at(1)->measure(0.9f); // two of the three needed
    recorder.stopRecording();
    const QJsonDocument doc = readJson(tmp.filePath("anomalies.json"));
    QVERIFY(doc.isArray());
    QVERIFY(doc.array().isEmpty());
}

// The recorder stays wired after stopRecording(); the test snapshots every file's name and bytes,
// lets the hub announce a full three-sensor anomaly, and expects nothing on disk to change.
void TestSessionSensors::idleLeavesNoTrace()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    wire(*m_hub, recorder);
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    recorder.stopRecording();
    QMap<QString, QByteArray> before;
    const QStringList names = QDir(tmp.path()).entryList(QDir::Files);
    for (const QString &name : names)
        before.insert(name, readAll(tmp.filePath(name)));

    for (const auto &sensor : m_sensors)
        sensor->measure(0.9f);
    QCOMPARE(m_hub->anomalyHistory().size(), 1); // the hub did announce an anomaly

    // Both listings use the same QDir defaults, so equal lists mean no file was added or removed.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), names);
    for (const QString &name : names)
        QCOMPARE(readAll(tmp.filePath(name)), before.value(name));
}

void TestSessionSensors::routineReadingsAtMostOncePerSecond()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    wire(*m_hub, recorder);
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    // A meter read twenty times a second for about 2.5 s; every seventh reading anomalous.
    const std::shared_ptr<TestSensor> meter = m_sensors.at(0);
    // Worked: fed runs 0 to 49, and fed % 7 == 3 holds for 3, 10, 17, 24, 31, 38 and 45, giving 7
    // anomalous and 43 routine readings at one per 50 ms.
    constexpr int kReadings = 50;
    int fed = 0;
    int anomalous = 0;
    QTimer pace;
    // Captures by reference; once fifty readings are fed, the timer keeps firing but each timeout
    // returns at once.
    connect(&pace, &QTimer::timeout, this, [&] {
        if (fed == kReadings)
            return;
        const bool anomaly = fed % 7 == 3;
        anomalous += anomaly ? 1 : 0;
        // fed is tested before it is incremented, so the data field n runs from 1 to 50 while the
        // anomaly test sees 0 to 49.
        meter->measure(anomaly ? 0.95f : 0.1f, QJsonObject{{"n", ++fed}});
    });
    pace.start(50);
    // QTRY_COMPARE_WITH_TIMEOUT spins the event loop, which is what lets the QTimer fire; it gives
    // up after 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(fed, kReadings, 10000);
    recorder.stopRecording();

    bool ok = false;
    const QList<QJsonObject> lines = readJsonLines(tmp.filePath("events.jsonl"), &ok);
    QVERIFY(ok);
    QList<double> routineTimes;
    int anomalyLines = 0;
    int lastN = 0;
    for (const QJsonObject &line : lines) {
        const QString type = line.value("type").toString();
        if (type == QStringLiteral("anomaly")) {
            ++anomalyLines;
        } else if (type == QStringLiteral("sensor_reading")) {
            // lastN follows every reading line, routine or anomalous, so after the loop it holds
            // the n of the last reading written.
            lastN = line.value("data").toObject().value("n").toInt();
            // 0.5 separates the 0.1 routine score from the 0.95 anomalous one.
            if (line.value("anomaly_score").toDouble() < 0.5)
                routineTimes << line.value("session_time").toDouble();
        }
    }
    // Every anomaly is there; the routine readings are thinned to about one a second.
    QCOMPARE(anomalyLines, anomalous);
    // About 2.5 s of routine lines at one a second allows 2 to 5; all 43 would mean nothing was
    // thinned.
    QVERIFY2(routineTimes.size() >= 2 && routineTimes.size() <= 5, qPrintable(QString::number(routineTimes.size())));
    QVERIFY2(routineTimes.size() < kReadings - anomalous, "routine readings were not thinned");
    // The latest reading is never lost: the last one fed is the last one written.
    QCOMPARE(lastN, kReadings);
    // The loop stops one short, so the gap before the final routine time is not checked: that time
    // may be the latest reading, kept whatever its distance from the one before.
    for (qsizetype i = 1; i + 1 < routineTimes.size(); ++i)
        QVERIFY2(routineTimes.at(i) - routineTimes.at(i - 1) > 0.5,
                 qPrintable(QStringLiteral("%1 then %2").arg(routineTimes.at(i - 1)).arg(routineTimes.at(i))));
}

// Uses its own hub with no sensors, wired both ways: the recorder's start and stop drive the hub's
// investigation, and the hub's sessionStarted feeds back into the recorder.
void TestSessionSensors::recordingDrivesTheHubsInvestigation()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    SensorHub hub;
    connect(&recorder, &SessionRecorder::recordingStarted, &hub, &SensorHub::onRecordingStarted);
    connect(&recorder, &SessionRecorder::recordingStopped, &hub, &SensorHub::onRecordingStopped);
    connect(&hub, &SensorHub::sessionStarted, &recorder, &SessionRecorder::onInvestigationStarted);
    QSignalSpy started(&recorder, &SessionRecorder::recordingStarted);
    QSignalSpy stopped(&recorder, &SessionRecorder::recordingStopped);

    // The hub's investigation starts with the devices it knows; they reach session.json.
    const QJsonArray devices{QJsonObject{{"bus_path", "sdr:vesksim:SIM00000001"}, {"category", 0},
                                         {"category_name", "RF Receiver"}, {"name", "Simulated Receiver"}}};
    InvestigationSession session = liveSession();
    QVERIFY(recorder.startRecording(tmp.path(), session));
    QCOMPARE(started.size(), 1);
    // The signal carries the recorded session, whose id must match the one passed in.
    QCOMPARE(started.first().at(0).value<InvestigationSession>().id, session.id);
    // Reached only through the recordingStarted connection above.
    QCOMPARE(hub.investigationState(), InvestigationState::Active);
    // At start, session.json's device list matches whatever the hub's current session holds.
    QCOMPARE(readJson(tmp.filePath("session.json")).object().value("connected_devices").toArray(),
             hub.currentSession().connectedDevices);
    InvestigationSession withDevices = hub.currentSession();
    withDevices.connectedDevices = devices;
    // Calling the slot directly with a device list rewrites session.json; the checks below show
    // that the devices are taken while session_id and name stay those of the recording's own
    // session.
    recorder.onInvestigationStarted(withDevices);
    const QJsonObject meta = readJson(tmp.filePath("session.json")).object();
    QCOMPARE(meta.value("connected_devices").toArray(), devices);
    QCOMPARE(meta.value("session_id").toString(), session.id.toString(QUuid::WithBraces));
    QCOMPARE(meta.value("name").toString(), QStringLiteral("Live Investigation"));

    recorder.stopRecording();
    QCOMPARE(stopped.size(), 1);
    // Reached through the recordingStopped connection.
    QCOMPARE(hub.investigationState(), InvestigationState::Idle);
    // A late announcement after the stop changes nothing.
    recorder.onInvestigationStarted(InvestigationSession());
    QCOMPARE(readJson(tmp.filePath("session.json")).object().value("connected_devices").toArray(), devices);
}

// Runs under a QCoreApplication, whose event loop the QTimer and QTRY_ macros in these tests need.
QTEST_GUILESS_MAIN(TestSessionSensors)
#include "tst_sessionsensors.moc"
