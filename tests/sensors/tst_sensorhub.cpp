/*
 * Exercises the sensor hub, which pairs anomalies from different sensors that arrive close
 * together on one clock. It also runs investigation sessions and keeps a registry of sensor
 * devices. Correlation rows are written as short event strings that the helpers turn into
 * synthetic anomaly readings sent straight to `onSensorAnomaly`. Other cases register test
 * sensors, whose `measure` and `moveTo` calls reach the hub through its connections. Those cases
 * check how session start, pause, resume and stop move the sensors between Ready and Capturing,
 * and how sensors are stamped on the session clock. They also check how sensors waiting for their
 * device join later, and how the hub's signals, counters and log lines report it all.
 */
#include "sensors/SensorHub.h"
#include "sensors/USBDeviceManager.h"
#include "tests/sensors/TestSensor.h"
#include "tests/support/LogCapture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;

namespace {

// The letter's code goes in as two hex digits, so 'A' (0x41) ends the id in "41". The same letter
// always gives the same id, so repeated events from one letter count as one sensor.
QUuid idOf(QChar letter)
{
    // Fixed identities per letter, so rows read as "sensor A", "sensor B".
    return QUuid(QStringLiteral("{00000000-0000-0000-0000-0000000000%1}").arg(letter.unicode(), 2, 16, QLatin1Char('0')));
}

// The timestamp comes from the caller and places the reading on the hub's session clock; the
// wall-clock time is only filled in. The reading is always marked as an anomaly, with a default
// score of 0.8.
SensorReading anomalyAt(QChar letter, double timestamp, float score = 0.8f)
{
    SensorReading reading;
    reading.sensorId = idOf(letter);
    reading.category = SensorCategory::Custom;
    reading.timestamp = timestamp;
    reading.wallClock = QDateTime::currentDateTimeUtc();
    reading.anomalyScore = score;
    reading.isAnomaly = true;
    return reading;
}

// "A10.0 B10.8 A10.0x200": sensor letter, timestamp on the session clock, optional repeat.
void feed(SensorHub &hub, const QString &events)
{
    // Splitting on spaces skips empty parts, so doubled spaces or an empty string add no events.
    for (const QString &event : events.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // For "A10.0x198", `mid(1)` gives "10.0x198", which splits into "10.0" and "198"; a
        // negative time such as "-3.5" parses too, since only 'x' splits.
        const QStringList parts = event.mid(1).split(QLatin1Char('x'));
        // Without an 'x' the event is sent once; a repeat that is not a number becomes 0 and sends
        // nothing.
        const int repeat = parts.size() > 1 ? parts.at(1).toInt() : 1;
        for (int i = 0; i < repeat; ++i)
            hub.onSensorAnomaly(anomalyAt(event.at(0), parts.at(0).toDouble()));
    }
}

} // namespace

// Several cases rely on the hub's window behaving as a one-second span, as the correlation rows
// show.
class TestSensorHub : public QObject
{
    Q_OBJECT

private slots:
    void correlation_data();
    void correlation();
    void anomalyReadingsAndScore();
    void summaryText();
    void summaryOfUnregisteredSensor();
    void historyIsBounded();
    void sessionStateChanges_data();
    void sessionStateChanges();
    void countersAndCompletionSummary();
    void restartStopsRunningSessionFirst();
    void captureFollowsSensorStates();
    void sensorsStampOnSessionClock();
    void clockRunsBeforeAnySession();
    void registry();
    void registeringTwiceCountsOnce();
    void sensorWaitsForItsDevice();
    void returningSensorJoinsTheInvestigation();
    void recordingDrivesTheInvestigation();
    void startSensorsSetsThemUp();
};

// Each row gives events, the minimum number of sensors, and the expected time and size of each
// emitted anomaly. An anomaly's time is the mean of its readings' timestamps.
void TestSensorHub::correlation_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("minSensors");
    QTest::addColumn<QList<double>>("anomalyTimes");
    QTest::addColumn<QList<int>>("anomalySizes");

    // A at 10.0 and B at 10.8 lie within the window, so the anomaly sits at (10.0 + 10.8) / 2 =
    // 10.4.
    QTest::newRow("two sensors within the window") << "A10.0 B10.8" << 2 << QList<double>{10.4} << QList<int>{2};
    // A and B are used up by their anomaly, so C at 10.9 is left alone even though it is 0.1 from
    // B.
    QTest::newRow("correlated readings leave the waiting list")
        << "A10.0 B10.8 C10.9" << 2 << QList<double>{10.4} << QList<int>{2};
    // Two readings from one sensor do not make two sensors, so no anomaly forms.
    QTest::newRow("one sensor twice") << "A10.0 A10.5" << 2 << QList<double>{} << QList<int>{};
    QTest::newRow("distance equal to the window") << "A10.0 B11.0" << 2 << QList<double>{10.5} << QList<int>{2};
    QTest::newRow("distance beyond the window") << "A10.0 B11.001" << 2 << QList<double>{} << QList<int>{};
    // C at 11.8 is 0.9 from B but 1.8 from A, the group's first reading, which is outside the
    // window.
    QTest::newRow("minimum 3: C too far from the group's first")
        << "A10.0 B10.9 C11.8" << 3 << QList<double>{} << QList<int>{};
    // (10.0 + 10.3 + 10.9) / 3 = 10.4.
    QTest::newRow("minimum 3: three sensors") << "A10.0 B10.3 C10.9" << 3 << QList<double>{10.4} << QList<int>{3};
    // Minimums of 0 and 1 act as 2: a lone reading forms nothing, while a pair is stored.
    QTest::newRow("minimum 0 stores 2") << "A10.0 B10.2" << 0 << QList<double>{10.1} << QList<int>{2};
    QTest::newRow("minimum 1 stores 2") << "A10.0" << 1 << QList<double>{} << QList<int>{};
    // After A and B pair at 10.25, A at 20.0 and C at 20.2 form a second anomaly at 20.1.
    QTest::newRow("second pair forms its own anomaly")
        << "A10.0 B10.5 A20.0 C20.2" << 2 << QList<double>{10.25, 20.1} << QList<int>{2, 2};
    // Waiting anomalies more than three windows old are dropped before grouping.
    QTest::newRow("expired reading is purged") << "A-3.5 B-2.9" << 2 << QList<double>{} << QList<int>{};
    // A fresh hub's clock reads near zero, so A at -2.0 and B at -2.5 are both under three seconds
    // old. Arrival order does not matter, only the distance of 0.5.
    QTest::newRow("reading within three windows") << "A-2.0 B-2.5" << 2 << QList<double>{-2.25} << QList<int>{2};
    // At most 200 anomalies wait: the 201st pushes out the oldest, A at 0.0.
    QTest::newRow("200 waiting keep the oldest")
        << "A0.0 A10.0x198 B0.5" << 2 << QList<double>{0.25} << QList<int>{2};
    // With 199 repeats, 200 readings are waiting when B arrives, so A at 0.0 is pushed out and B
    // meets only the readings at 10.0, which are too far.
    QTest::newRow("the 201st pushes out the oldest") << "A0.0 A10.0x199 B0.5" << 2 << QList<double>{} << QList<int>{};
}

void TestSensorHub::correlation()
{
    QFETCH(QString, events);
    QFETCH(int, minSensors);
    QFETCH(QList<double>, anomalyTimes);
    QFETCH(QList<int>, anomalySizes);

    SensorHub hub;
    // The setter takes an unsigned count; the rows only use 0 to 3.
    hub.setMinCorrelatedSensors(std::uint32_t(minSensors));
    QSignalSpy found(&hub, &SensorHub::multiSensorAnomalyDetected);
    feed(hub, events);

    QCOMPARE(found.size(), anomalyTimes.size());
    for (int i = 0; i < found.size(); ++i) {
        const auto anomaly = found.at(i).at(0).value<MultiSensorAnomaly>();
        QCOMPARE(int(anomaly.sensorCount), anomalySizes.at(i));
        QCOMPARE(anomaly.readings.size(), anomalySizes.at(i));
        // A tolerance is used because the mean is computed in floating point.
        QVERIFY2(qAbs(anomaly.timestamp - anomalyTimes.at(i)) < 1e-9, qPrintable(QString::number(anomaly.timestamp)));
    }
    // Every emitted anomaly is also counted on the session and kept in the history.
    QCOMPARE(hub.currentSession().correlationCount, quint32(anomalyTimes.size()));
    QCOMPARE(hub.anomalyHistory().size(), anomalyTimes.size());
}

// Readings keep their arrival order, and the aggregate score is their mean: (0.75 + 0.95) / 2 =
// 0.85.
void TestSensorHub::anomalyReadingsAndScore()
{
    SensorHub hub;
    QSignalSpy found(&hub, &SensorHub::multiSensorAnomalyDetected);
    hub.onSensorAnomaly(anomalyAt('A', 10.0, 0.75f));
    hub.onSensorAnomaly(anomalyAt('B', 10.8, 0.95f));
    QCOMPARE(found.size(), 1);
    const auto anomaly = found.at(0).at(0).value<MultiSensorAnomaly>();
    QCOMPARE(anomaly.readings.at(0).sensorId, idOf('A'));
    QCOMPARE(anomaly.readings.at(1).sensorId, idOf('B'));
    QCOMPARE(anomaly.aggregateScore, (0.75f + 0.95f) / 2.0f);
}

// Registered sensors reach the hub through its connection to their signals, and the two
// measurements are stamped close together on the hub's clock, so they pair.
void TestSensorHub::summaryText()
{
    SensorHub hub;
    auto probe1 = std::make_shared<TestSensor>(QStringLiteral("Probe1"), SensorCategory::EMFMeter);
    auto probe2 = std::make_shared<TestSensor>(QStringLiteral("Probe2"), SensorCategory::Thermal);
    hub.registerSensor(probe1);
    hub.registerSensor(probe2);
    QSignalSpy found(&hub, &SensorHub::multiSensorAnomalyDetected);
    LogCapture log;
    // The default threshold of 0.7 makes 0.8 and 0.9 anomalies.
    probe1->measure(0.8f);
    probe2->measure(0.9f);

    QCOMPARE(found.size(), 1);
    // Each sensor appears as name and category text, followed by the mean score with three
    // decimals.
    const QString expected = QStringLiteral("2 sensors: Probe1(EMF Meter), Probe2(Thermal) (score: 0.850)");
    QCOMPARE(found.at(0).at(0).value<MultiSensorAnomaly>().summary, expected);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SensorHub: MULTI-SENSOR ANOMALY # 1 : ") + expected));
}

void TestSensorHub::summaryOfUnregisteredSensor()
{
    SensorHub hub;
    // The "%1" in the name checks that the name is inserted as plain text.
    auto probe = std::make_shared<TestSensor>(QStringLiteral("Probe %1"), SensorCategory::Motion);
    hub.registerSensor(probe);
    QSignalSpy found(&hub, &SensorHub::multiSensorAnomalyDetected);
    // The reading is stamped with the session clock's current time so that it falls within the
    // window of the probe's reading. The hub knows no sensor for id A, so only that reading's
    // category, "Custom", appears in the summary.
    hub.onSensorAnomaly(anomalyAt('A', hub.sessionElapsedSeconds(), 0.7f));
    probe->measure(0.9f);
    QCOMPARE(found.size(), 1);
    // The name is taken as it is, never as a placeholder.
    QCOMPARE(found.at(0).at(0).value<MultiSensorAnomaly>().summary,
             QStringLiteral("2 sensors: Custom, Probe %1(Motion) (score: 0.800)"));
}

// Pairs sit 2 s apart, beyond the window, so each pair forms its own anomaly at 2i + 0.25. One
// pair more than the history holds pushes out pair 0, while the correlation counter still counts
// every pair.
void TestSensorHub::historyIsBounded()
{
    SensorHub hub;
    const int pairs = SensorHub::kMaxAnomalyHistory + 1;
    for (int i = 0; i < pairs; ++i) {
        hub.onSensorAnomaly(anomalyAt('A', 2.0 * i));
        hub.onSensorAnomaly(anomalyAt('B', 2.0 * i + 0.5));
    }
    const QVector<MultiSensorAnomaly> history = hub.anomalyHistory();
    QCOMPARE(hub.currentSession().correlationCount, quint32(pairs));
    QCOMPARE(history.size(), SensorHub::kMaxAnomalyHistory);
    QCOMPARE(history.first().timestamp, 2.25); // the first pair went
    QCOMPARE(history.last().timestamp, 2.0 * (pairs - 1) + 0.25);
}

// The rows use the numbers 0, 2 and 3 for the Idle, Active and Paused states, as the directly set
// rows show. `summaries` counts status messages starting with "Investigation"; both the start
// message and the completion message match.
void TestSensorHub::sessionStateChanges_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<QList<int>>("announcedStates");
    QTest::addColumn<int>("summaries");

    // Pausing when idle and resuming when already active are ignored, with no signal and no
    // message.
    QTest::newRow("pause in idle") << "" << "pause" << 0 << QList<int>{} << 0;
    QTest::newRow("resume in active") << "start" << "resume" << 2 << QList<int>{} << 0;
    // Stopping when idle changes no state but still sends a completion message.
    QTest::newRow("stop in idle") << "" << "stop" << 0 << QList<int>{} << 1;
    QTest::newRow("pause in active") << "start" << "pause" << 3 << QList<int>{3} << 0;
    QTest::newRow("resume in paused") << "start pause" << "resume" << 2 << QList<int>{2} << 0;
    QTest::newRow("stop in paused") << "start pause" << "stop" << 0 << QList<int>{0} << 1;
    // Starting from Paused goes straight to Active with one message, without passing through Idle.
    QTest::newRow("start in paused") << "start pause" << "start" << 2 << QList<int>{2} << 1;
    // A running session is stopped first: the signals announce Idle and then Active, with a
    // completion message and then a start message.
    QTest::newRow("start in active stops first") << "start" << "start" << 2 << QList<int>{0, 2} << 2;
    QTest::newRow("state set directly") << "" << "set-paused" << 3 << QList<int>{3} << 0;
    // Setting the state the hub already has emits nothing.
    QTest::newRow("same state set directly") << "start" << "set-active" << 2 << QList<int>{} << 0;
}

void TestSensorHub::sessionStateChanges()
{
    QFETCH(QString, setup);
    QFETCH(QString, action);
    QFETCH(int, stateAfter);
    QFETCH(QList<int>, announcedStates);
    QFETCH(int, summaries);

    SensorHub hub;
    const auto run = [&hub](const QString &step) {
        if (step == "start")
            hub.startSession(QStringLiteral("Night"), QStringLiteral("Cellar"));
        else if (step == "pause")
            hub.pauseSession();
        else if (step == "resume")
            hub.resumeSession();
        else if (step == "stop")
            hub.stopSession();
        else if (step == "set-paused")
            hub.setInvestigationState(InvestigationState::Paused);
        else if (step == "set-active")
            hub.setInvestigationState(InvestigationState::Active);
    };
    // The setup runs before the spies exist, so only the action's signals are counted.
    for (const QString &step : setup.split(' ', Qt::SkipEmptyParts))
        run(step);

    QSignalSpy states(&hub, &SensorHub::investigationStateChanged);
    QSignalSpy status(&hub, &SensorHub::statusSummary);
    run(action);

    QCOMPARE(int(hub.investigationState()), stateAfter);
    // The session record carries the same state as the hub.
    QCOMPARE(int(hub.currentSession().state), stateAfter);
    QList<int> announced;
    for (const QList<QVariant> &args : states)
        announced << int(args.at(0).value<InvestigationState>());
    QCOMPARE(announced, announcedStates);
    int completionOrStart = 0;
    for (const QList<QVariant> &args : status)
        completionOrStart += args.at(0).toString().startsWith("Investigation") ? 1 : 0;
    QCOMPARE(completionOrStart, summaries);
}

// Readings taken before any session are counted, and starting a session resets the count to 0.
void TestSensorHub::countersAndCompletionSummary()
{
    SensorHub hub;
    auto probe = std::make_shared<TestSensor>(QStringLiteral("Probe"), SensorCategory::EMFMeter);
    hub.registerSensor(probe);
    // Counted also before any session.
    probe->measure(0.1f);
    QCOMPARE(hub.currentSession().readingCount, 1u);

    QSignalSpy status(&hub, &SensorHub::statusSummary);
    LogCapture log;
    const QUuid id = hub.startSession(QStringLiteral("Night"), QStringLiteral("Cellar"));
    QCOMPARE(hub.currentSession().id, id);
    QCOMPARE(hub.currentSession().readingCount, 0u);
    QCOMPARE(status.takeFirst().at(0).toString(), QStringLiteral("Investigation 'Night' started with 1 sensor(s)"));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SensorHub: We started investigation Night at Cellar with 1 sensors")));

    probe->measure(0.1f);
    // With the default threshold, 0.1 is a plain reading and 0.9 an anomaly.
    probe->measure(0.9f);
    // The injected anomaly adds to the anomaly count but not the reading count, and it pairs with
    // the probe's 0.9 reading. That gives 2 readings, 2 anomalies and 1 correlation.
    hub.onSensorAnomaly(anomalyAt('A', hub.sessionElapsedSeconds()));
    hub.stopSession();
    const InvestigationSession session = hub.currentSession();
    QCOMPARE(session.readingCount, 2u);
    QCOMPARE(session.anomalyCount, 2u);
    QCOMPARE(session.correlationCount, 1u);
    QVERIFY(session.endTime.isValid());
    QCOMPARE(status.takeLast().at(0).toString(),
             QStringLiteral("Investigation complete. 2 readings, 2 anomalies, 1 correlations"));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SensorHub: Session complete. Readings: 2 Anomalies: 2 Correlated: 1")));
}

// The second start first completes the running session, which produces the first status message,
// and then announces the new start.
void TestSensorHub::restartStopsRunningSessionFirst()
{
    SensorHub hub;
    hub.startSession(QStringLiteral("First"), QString());
    hub.onSensorAnomaly(anomalyAt('A', hub.sessionElapsedSeconds()));
    QSignalSpy status(&hub, &SensorHub::statusSummary);
    hub.startSession(QStringLiteral("Second"), QString());
    QCOMPARE(status.size(), 2);
    // The completion message reports 0 readings because readings injected through
    // `onSensorAnomaly` are not counted as readings.
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Investigation complete. 0 readings, 1 anomalies, 0 correlations"));
    // The waiting anomaly of the first session cannot pair with one of the second.
    QSignalSpy found(&hub, &SensorHub::multiSensorAnomalyDetected);
    hub.onSensorAnomaly(anomalyAt('B', hub.sessionElapsedSeconds()));
    QCOMPARE(found.size(), 0);
    // The counters restarted with the second session, so only B is counted.
    QCOMPARE(hub.currentSession().anomalyCount, 1u);
}

// Starting a session moves sensors in Ready or Suspended into Capturing and leaves Error and
// Discovered alone. Pause and stop return the capturing sensors to Ready, and resume makes them
// capture again.
void TestSensorHub::captureFollowsSensorStates()
{
    SensorHub hub;
    QList<std::shared_ptr<TestSensor>> sensors;
    const QList<SensorState> states{SensorState::Ready, SensorState::Suspended, SensorState::Error,
                                    SensorState::Discovered};
    for (SensorState state : states) {
        auto sensor = std::make_shared<TestSensor>(sensorStateToString(state), SensorCategory::Custom);
        sensor->moveTo(state);
        hub.registerSensor(sensor);
        sensors << sensor;
    }
    hub.startSession(QStringLiteral("Night"), QString());
    QCOMPARE(sensors.at(0)->state(), SensorState::Capturing);
    QCOMPARE(sensors.at(1)->state(), SensorState::Capturing);
    QCOMPARE(sensors.at(2)->state(), SensorState::Error);
    QCOMPARE(sensors.at(3)->state(), SensorState::Discovered);

    hub.pauseSession();
    QCOMPARE(sensors.at(0)->state(), SensorState::Ready);
    // The sensor that was Suspended before the session comes back as Ready, not Suspended.
    QCOMPARE(sensors.at(1)->state(), SensorState::Ready);
    hub.resumeSession();
    QCOMPARE(sensors.at(0)->state(), SensorState::Capturing);
    hub.stopSession();
    QCOMPARE(sensors.at(0)->state(), SensorState::Ready);
}

// The sensor's own clock starts with the sensor, 20 ms before the hub exists. A stamp between the
// two session-clock readings therefore shows that registration switched it to the hub's clock.
void TestSensorHub::sensorsStampOnSessionClock()
{
    auto early = std::make_shared<TestSensor>(QStringLiteral("Early"), SensorCategory::EMFMeter);
    QElapsedTimer age;
    age.start();
    QTRY_VERIFY(age.elapsed() >= 20); // the sensor's own clock now runs 20 ms ahead
    SensorHub hub;
    hub.registerSensor(early);
    hub.startSession(QStringLiteral("Night"), QString());

    const double before = hub.sessionElapsedSeconds();
    const SensorReading reading = early->measure(0.1f);
    const double after = hub.sessionElapsedSeconds();
    QVERIFY2(reading.timestamp >= before && reading.timestamp <= after, qPrintable(QString::number(reading.timestamp)));

    // Unregistered, it stamps on its own clock again.
    hub.unregisterSensor(early->id());
    // Its own clock has run at least 20 ms, so its stamp is at least 0.02.
    QVERIFY(early->measure(0.1f).timestamp >= 0.02);
}

void TestSensorHub::clockRunsBeforeAnySession()
{
    // Readings taken before any session still lie on a running clock: an anomaly that
    // waited longer than three windows is dropped, not paired with a fresh one.
    SensorHub hub;
    // A 10 ms window makes three windows 30 ms; the loop below waits more than 50 ms.
    hub.setCorrelationWindowMs(10);
    auto a = std::make_shared<TestSensor>(QStringLiteral("A"), SensorCategory::EMFMeter);
    auto b = std::make_shared<TestSensor>(QStringLiteral("B"), SensorCategory::Thermal);
    hub.registerSensor(a);
    hub.registerSensor(b);
    QSignalSpy found(&hub, &SensorHub::multiSensorAnomalyDetected);
    const SensorReading first = a->measure(0.9f);
    // `QTRY_VERIFY` keeps running the event loop until the session clock passes the first stamp by
    // 0.05 s.
    QTRY_VERIFY(hub.sessionElapsedSeconds() > first.timestamp + 0.05);
    const SensorReading second = b->measure(0.9f);
    QVERIFY(second.timestamp > first.timestamp);
    QCOMPARE(found.size(), 0);
}

// The hub's registry: registering, looking up, listing, threshold forwarding and unregistering.
void TestSensorHub::registry()
{
    SensorHub hub;
    QSignalSpy listChanged(&hub, &SensorHub::sensorListChanged);
    // Null is refused with a null id and no signal, as the count of 2 below confirms.
    QCOMPARE(hub.registerSensor(nullptr), QUuid());
    QCOMPARE(hub.sensorCount(), 0);

    auto emf = std::make_shared<TestSensor>(QStringLiteral("Meter"), SensorCategory::EMFMeter);
    auto cam = std::make_shared<TestSensor>(QStringLiteral("Cam"), SensorCategory::VisualCapture);
    LogCapture log;
    QCOMPARE(hub.registerSensor(emf), emf->id());
    hub.registerSensor(cam);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SensorHub: We registered Meter ( EMF Meter )")));
    QCOMPARE(listChanged.size(), 2);
    QCOMPARE(hub.sensorCount(), 2);
    QCOMPARE(hub.sensor(emf->id()), std::shared_ptr<SensorDevice>(emf));
    QVERIFY(!hub.sensor(QUuid::createUuid()));
    QCOMPARE(hub.sensorsByCategory(SensorCategory::VisualCapture).size(), 1);
    // The list comes back ordered by id, so the first entry is the smaller of the two random ids.
    QCOMPARE(hub.allSensors().first()->id(), qMin(emf->id(), cam->id()));

    // The hub's threshold goes through each sensor's own setter, so 1.5 is clamped to 1.0.
    hub.setGlobalAnomalyThreshold(1.5f);
    QCOMPARE(emf->anomalyThreshold(), 1.0f);

    emf->moveTo(SensorState::Capturing);
    // A capturing sensor that is unregistered ends up Disconnected.
    hub.unregisterSensor(emf->id());
    QCOMPARE(emf->state(), SensorState::Disconnected); // stopped, then shut down
    QCOMPARE(hub.sensorCount(), 1);
    QCOMPARE(listChanged.size(), 3);
    // An unknown id changes nothing and emits no list signal.
    hub.unregisterSensor(QUuid::createUuid());
    QCOMPARE(listChanged.size(), 3);
    // Its signals are no longer connected to the hub, so neither counter moves.
    emf->measure(0.9f); // no longer heard
    QCOMPARE(hub.currentSession().readingCount, 0u);
}

// Registering the same sensor again adds no second entry and no second connection, so one reading
// counts once.
void TestSensorHub::registeringTwiceCountsOnce()
{
    SensorHub hub;
    auto probe = std::make_shared<TestSensor>(QStringLiteral("Probe"), SensorCategory::EMFMeter);
    hub.registerSensor(probe);
    hub.registerSensor(probe);
    QCOMPARE(hub.sensorCount(), 1);
    probe->measure(0.9f);
    QCOMPARE(hub.currentSession().readingCount, 1u);
    QCOMPARE(hub.currentSession().anomalyCount, 1u);
}

void TestSensorHub::sensorWaitsForItsDevice()
{
    SensorHub hub;
    LogCapture log;
    QSignalSpy listed(&hub, &SensorHub::sensorsChanged);
    auto meter = std::make_shared<TestSensor>(QStringLiteral("Meter"), SensorCategory::EMFMeter);
    // The sensor is kept waiting until it reaches Ready; the second call adds no second wait.
    hub.registerWhenPresent(meter);
    hub.registerWhenPresent(meter);
    // No device, no entry and no word.
    QCOMPARE(hub.sensorCount(), 0);
    QCOMPARE(log.count(QStringLiteral("SensorHub:")), 0);
    QCOMPARE(listed.size(), 0);
    meter->measure(0.9f);
    QCOMPARE(hub.currentSession().readingCount, 0u);

    // Reaching Ready registers it at once, with one log line and a `sensorsChanged` list that
    // carries its name and state.
    meter->moveTo(SensorState::Ready);
    QCOMPARE(hub.sensorCount(), 1);
    QCOMPARE(log.count(QStringLiteral("SensorHub: We registered Meter")), 1);
    QVERIFY(!listed.isEmpty());
    const auto sensors = listed.last().at(0).value<QVector<SensorDeviceInfo>>();
    QCOMPARE(sensors.size(), 1);
    QCOMPARE(sensors.first().name, QStringLiteral("Meter"));
    QCOMPARE(sensors.first().state, SensorState::Ready);

    // Present from the start: registered at once.
    auto detector = std::make_shared<TestSensor>(QStringLiteral("Detector"), SensorCategory::RFReceiver);
    // Initializing first makes the device present, so registration happens at once.
    detector->initialize();
    hub.registerWhenPresent(detector);
    QCOMPARE(hub.sensorCount(), 2);
    // Gone again, it stays registered and says so through its state.
    meter->moveTo(SensorState::Disconnected);
    // The state change is reported in a fresh list that still holds both sensors.
    QCOMPARE(hub.sensorCount(), 2);
    QCOMPARE(listed.last().at(0).value<QVector<SensorDeviceInfo>>().size(), 2);
}

// A sensor that reaches Ready while a session is active is moved on to Capturing, whether it
// arrives late or returns.
void TestSensorHub::returningSensorJoinsTheInvestigation()
{
    SensorHub hub;
    auto meter = std::make_shared<TestSensor>(QStringLiteral("Meter"), SensorCategory::EMFMeter);
    auto late = std::make_shared<TestSensor>(QStringLiteral("Late"), SensorCategory::Environmental);
    meter->initialize();
    hub.registerSensor(meter);
    hub.registerWhenPresent(late);
    hub.startSession(QStringLiteral("Night"), QString());
    // Started after registration, the session moved the present sensor into Capturing.
    QCOMPARE(meter->state(), SensorState::Capturing);

    // A device that comes late or comes back joins the running investigation.
    late->moveTo(SensorState::Ready);
    QCOMPARE(late->state(), SensorState::Capturing);
    meter->moveTo(SensorState::Disconnected);
    // Going from Disconnected back to Ready during the session puts it straight back into
    // Capturing.
    meter->moveTo(SensorState::Ready);
    QCOMPARE(meter->state(), SensorState::Capturing);

    // The hub's own stops are no device coming back.
    hub.pauseSession();
    // Pause moves sensors to Ready without that move counting as a return.
    QCOMPARE(meter->state(), SensorState::Ready);
    QCOMPARE(late->state(), SensorState::Ready);
    hub.resumeSession();
    hub.stopSession();
    QCOMPARE(meter->state(), SensorState::Ready);
    meter->moveTo(SensorState::Disconnected);
    meter->moveTo(SensorState::Ready);
    // The session has stopped, so Ready stays Ready.
    QCOMPARE(meter->state(), SensorState::Ready); // no investigation to join
    hub.startSession(QStringLiteral("Again"), QString());
    hub.unregisterSensor(late->id());
    // Unregistering during a session stops and shuts the sensor down rather than letting it
    // rejoin.
    QCOMPARE(late->state(), SensorState::Disconnected); // stopped and shut down, not restarted
}

// The recording hooks start and stop a session.
void TestSensorHub::recordingDrivesTheInvestigation()
{
    SensorHub hub;
    QSignalSpy started(&hub, &SensorHub::sessionStarted);
    QSignalSpy states(&hub, &SensorHub::investigationStateChanged);
    // Stopping when nothing runs emits no state signal.
    hub.onRecordingStopped(); // nothing runs: nothing to end, nothing said
    QCOMPARE(states.size(), 0);

    InvestigationSession recording;
    recording.name = QStringLiteral("Live Investigation");
    recording.location = QStringLiteral("Cellar");
    // The session takes its name and location from the recording and gets a new, non-null id.
    hub.onRecordingStarted(recording);
    QCOMPARE(hub.investigationState(), InvestigationState::Active);
    QCOMPARE(started.size(), 1);
    const auto session = started.first().at(0).value<InvestigationSession>();
    QCOMPARE(session.name, QStringLiteral("Live Investigation"));
    QCOMPARE(session.location, QStringLiteral("Cellar"));
    QVERIFY(!session.id.isNull());
    // The session lists the connected devices as the USB manager reports them.
    QCOMPARE(session.connectedDevices, hub.usbManager()->devicesToJson());
    hub.onRecordingStopped();
    QCOMPARE(hub.investigationState(), InvestigationState::Idle);
}

// `startSensors` sets up both registered and waiting sensors, and starts device discovery only
// when given an interval.
void TestSensorHub::startSensorsSetsThemUp()
{
    SensorHub hub;
    auto waiting = std::make_shared<TestSensor>(QStringLiteral("Waiting"), SensorCategory::Thermal);
    auto registered = std::make_shared<TestSensor>(QStringLiteral("Registered"), SensorCategory::Motion);
    // Waiting sensors stay outside the count until set up, which is why the count is 1.
    hub.registerWhenPresent(waiting);
    hub.registerSensor(registered);
    QCOMPARE(hub.sensorCount(), 1);
    // Queued, as the chain asks for it: it runs on the hub's thread once that runs.
    QMetaObject::invokeMethod(&hub, "startSensors", Qt::QueuedConnection, Q_ARG(int, 0));
    // The queued call has not run yet, since no event loop has turned.
    QCOMPARE(waiting->state(), SensorState::Disconnected);
    // `QTRY_COMPARE` keeps running the event loop, which delivers the queued call; the waiting
    // sensor becomes Ready and so registers.
    QTRY_COMPARE(hub.sensorCount(), 2);
    QCOMPARE(waiting->state(), SensorState::Ready);
    QCOMPARE(registered->state(), SensorState::Ready);
    // An interval of 0 starts no USB monitoring.
    QVERIFY(!hub.usbManager()->isMonitoring()); // no interval, no discovery
    // A positive interval starts monitoring.
    hub.startSensors(60000);
    QVERIFY(hub.usbManager()->isMonitoring());
}

// Creates a `QCoreApplication` and runs every private slot; the moc include is needed for the
// `Q_OBJECT` class in this .cpp file.
QTEST_GUILESS_MAIN(TestSensorHub)
#include "tst_sensorhub.moc"
