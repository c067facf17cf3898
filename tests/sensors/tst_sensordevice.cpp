/*
 * Checks the sensor device base class through a test sensor subclass, using Qt Test's data-driven
 * style. Each `_data` function builds a table of rows, and its matching slot fetches one row, acts
 * on a fresh sensor and compares the outcome. The cases cover the text names of the category and
 * state enums, and state moves together with their signal and log line. They also cover the limits
 * that the threshold setter, the polling-rate setter and the JSON loader apply, the order of the
 * reading and anomaly signals from one measurement, and which clock stamps a reading.
 */
#include "sensors/SensorDevice.h"
#include "tests/sensors/TestSensor.h"
#include "tests/support/LogCapture.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace vesk::halvane;

// Each `_data` slot runs before the slot of the same name without the suffix, which then runs once
// per row it added.
class TestSensorDevice : public QObject
{
    Q_OBJECT

private slots:
    void categoryTexts_data();
    void categoryTexts();
    void stateTexts_data();
    void stateTexts();
    void stateChanges_data();
    void stateChanges();
    void thresholdIsClamped_data();
    void thresholdIsClamped();
    void pollingRateHasFloor_data();
    void pollingRateHasFloor();
    void settingsToJson();
    void settingsFromJson_data();
    void settingsFromJson();
    void readingAnnouncement_data();
    void readingAnnouncement();
    void readingsStampedOnGivenClock();
};

void TestSensorDevice::categoryTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    const QStringList texts{"RF Receiver", "EMF Meter", "Audio Capture", "Visual Capture", "Thermal",
                            "Environmental", "Motion", "Geomagnetic", "Custom", "Unknown"};
    // Row i pairs enum value i with the i-th text, so the list order must follow the enum's
    // declared order; for example, row "4" expects "Thermal".
    for (int i = 0; i < texts.size(); ++i)
        QTest::addRow("%d", i) << i << texts.at(i);
    // 200 lies past the last listed value 9, so it checks the fallback text, which reads the same
    // as the real last value.
    QTest::addRow("200") << 200 << QStringLiteral("Unknown");
}

void TestSensorDevice::categoryTexts()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(sensorCategoryToString(SensorCategory(value)), text);
}

void TestSensorDevice::stateTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    const QStringList texts{"Disconnected", "Discovered", "Initializing", "Ready", "Capturing", "Error", "Suspended"};
    for (int i = 0; i < texts.size(); ++i)
        QTest::addRow("%d", i) << i << texts.at(i);
    // 7 is one past Suspended at 6, the last named state.
    QTest::addRow("7") << 7 << QStringLiteral("Unknown");
}

void TestSensorDevice::stateTexts()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(sensorStateToString(SensorState(value)), text);
}

// A row is announced exactly when from and to differ, while capturing depends only on whether to
// is Capturing.
void TestSensorDevice::stateChanges_data()
{
    QTest::addColumn<SensorState>("from");
    QTest::addColumn<SensorState>("to");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("capturing");
    QTest::newRow("found") << SensorState::Disconnected << SensorState::Discovered << true << false;
    QTest::newRow("capture starts") << SensorState::Ready << SensorState::Capturing << true << true;
    QTest::newRow("suspended") << SensorState::Capturing << SensorState::Suspended << true << false;
    // No rule on transitions: any state may follow any other.
    QTest::newRow("error straight to capturing") << SensorState::Error << SensorState::Capturing << true << true;
    // A move to the state the sensor already has must emit no signal and log nothing.
    QTest::newRow("same state") << SensorState::Ready << SensorState::Ready << false << false;
    QTest::newRow("same capturing") << SensorState::Capturing << SensorState::Capturing << false << true;
}

void TestSensorDevice::stateChanges()
{
    QFETCH(SensorState, from);
    QFETCH(SensorState, to);
    QFETCH(bool, announced);
    QFETCH(bool, capturing);

    TestSensor sensor(QStringLiteral("Probe"), SensorCategory::EMFMeter);
    sensor.moveTo(from);
    // The log capture and the spy are created after the first move, so only the second move is
    // counted.
    LogCapture log;
    QSignalSpy changed(&sensor, &SensorDevice::stateChanged);
    sensor.moveTo(to);

    QCOMPARE(sensor.state(), to);
    QCOMPARE(sensor.isCapturing(), capturing);
    QCOMPARE(changed.size(), announced ? 1 : 0);
    const QString line = QStringLiteral("SensorDevice: Probe state -> ") + sensorStateToString(to);
    QCOMPARE(log.contains(QtInfoMsg, line), announced);
    // Counting every line with the prefix shows the move logs exactly one line, not the expected
    // line plus others.
    QCOMPARE(log.count(QStringLiteral("SensorDevice:")), announced ? 1 : 0);
    if (announced)
        QCOMPARE(changed.at(0).at(0).value<SensorState>(), to);
}

void TestSensorDevice::thresholdIsClamped_data()
{
    QTest::addColumn<float>("given");
    QTest::addColumn<float>("stored");
    QTest::newRow("above") << 1.5f << 1.0f;
    QTest::newRow("below") << -0.2f << 0.0f;
    QTest::newRow("inside") << 0.25f << 0.25f;
    // NaN is rejected rather than clamped, so the default of 0.7 stays.
    QTest::newRow("not a number keeps the threshold") << std::numeric_limits<float>::quiet_NaN() << 0.7f;
}

void TestSensorDevice::thresholdIsClamped()
{
    QFETCH(float, given);
    QFETCH(float, stored);
    TestSensor sensor(QStringLiteral("Probe"), SensorCategory::EMFMeter);
    sensor.setAnomalyThreshold(given);
    QCOMPARE(sensor.anomalyThreshold(), stored);
}

void TestSensorDevice::pollingRateHasFloor_data()
{
    QTest::addColumn<double>("given");
    QTest::addColumn<double>("stored");
    // Zero and negatives rise to the floor of 0.1; infinity is rejected and leaves the default of
    // 10.0.
    QTest::newRow("zero") << 0.0 << 0.1;
    QTest::newRow("negative") << -5.0 << 0.1;
    QTest::newRow("ordinary") << 2.5 << 2.5;
    QTest::newRow("infinite keeps the rate") << std::numeric_limits<double>::infinity() << 10.0;
}

void TestSensorDevice::pollingRateHasFloor()
{
    QFETCH(double, given);
    QFETCH(double, stored);
    TestSensor sensor(QStringLiteral("Probe"), SensorCategory::EMFMeter);
    sensor.setPollingRate(given);
    QCOMPARE(sensor.pollingRate(), stored);
}

void TestSensorDevice::settingsToJson()
{
    TestSensor sensor(QStringLiteral("Probe"), SensorCategory::Thermal);
    const QJsonObject json = sensor.toJson();
    // `QJsonObject` keeps its keys sorted, so this list is alphabetical rather than in the order
    // the keys were written.
    QCOMPARE(json.keys(), (QStringList{"anomaly_threshold", "category", "id", "name", "polling_rate"}));
    QCOMPARE(json.value("id").toString(), sensor.id().toString(QUuid::WithBraces));
    QCOMPARE(json.value("name").toString(), QStringLiteral("Probe"));
    // The fallback of -1 tells a missing or non-numeric key apart from a real 0; Thermal is 4,
    // matching its row in `categoryTexts`.
    QCOMPARE(json.value("category").toInt(-1), 4);
    // The stored threshold is a float widened to double, so it equals `double(0.7f)`, not the
    // double literal 0.7.
    QCOMPARE(json.value("anomaly_threshold").toDouble(), double(0.7f));
    QCOMPARE(json.value("polling_rate").toDouble(), 10.0);
}

void TestSensorDevice::settingsFromJson_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<float>("threshold");
    QTest::addColumn<double>("rate");
    QTest::newRow("both") << QJsonObject{{"anomaly_threshold", 0.4}, {"polling_rate", 2.0}} << 0.4f << 2.0;
    // Missing keys and text values give the defaults 0.7 and 10.0, not the 0.2 and 5.0 set before
    // loading.
    QTest::newRow("absent keys give defaults") << QJsonObject{} << 0.7f << 10.0;
    QTest::newRow("text gives defaults") << QJsonObject{{"anomaly_threshold", "high"}, {"polling_rate", "fast"}}
                                         << 0.7f << 10.0;
    // A file is outside input: the same limits as the setters.
    QTest::newRow("threshold above one") << QJsonObject{{"anomaly_threshold", 1.5}} << 1.0f << 10.0;
    QTest::newRow("rate of zero") << QJsonObject{{"polling_rate", 0.0}} << 0.7f << 0.1;
    QTest::newRow("negative rate") << QJsonObject{{"polling_rate", -3.0}} << 0.7f << 0.1;
}

void TestSensorDevice::settingsFromJson()
{
    QFETCH(QJsonObject, json);
    QFETCH(float, threshold);
    QFETCH(double, rate);
    TestSensor sensor(QStringLiteral("Probe"), SensorCategory::EMFMeter);
    // Non-default values are set first so that a row expecting 0.7 and 10.0 proves `fromJson`
    // reset them rather than leaving them untouched.
    sensor.setAnomalyThreshold(0.2f);
    sensor.setPollingRate(5.0);
    sensor.fromJson(json);
    QCOMPARE(sensor.anomalyThreshold(), threshold);
    QCOMPARE(sensor.pollingRate(), rate);
}

void TestSensorDevice::readingAnnouncement_data()
{
    QTest::addColumn<float>("score");
    QTest::addColumn<QStringList>("expected");
    // The threshold test is inclusive: a score equal to the default 0.7 still counts as an
    // anomaly.
    QTest::newRow("equal to the threshold") << 0.7f << QStringList{"reading", "anomaly"};
    QTest::newRow("above") << 0.95f << QStringList{"reading", "anomaly"};
    QTest::newRow("below") << 0.69f << QStringList{"reading"};
}

void TestSensorDevice::readingAnnouncement()
{
    QFETCH(float, score);
    QFETCH(QStringList, expected);
    TestSensor sensor(QStringLiteral("Probe"), SensorCategory::EMFMeter);
    QStringList order;
    QList<SensorReading> announced;
    // Both lambdas append to one list, so `order` records which signal fired first; an anomaly
    // must follow its reading.
    connect(&sensor, &SensorDevice::readingAvailable, this, [&](const SensorReading &r) {
        order << QStringLiteral("reading");
        announced << r;
    });
    connect(&sensor, &SensorDevice::anomalyDetected, this, [&](const SensorReading &r) {
        order << QStringLiteral("anomaly");
        announced << r;
    });

    // Taken before measuring, so the reading's UTC wall-clock time cannot be earlier than this.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const SensorReading reading = sensor.measure(score, QJsonObject{{"mg", 4.5}});

    QCOMPARE(order, expected);
    QCOMPARE(reading.sensorId, sensor.id());
    QCOMPARE(reading.category, SensorCategory::EMFMeter);
    QCOMPARE(reading.data, (QJsonObject{{"mg", 4.5}}));
    QCOMPARE(reading.anomalyScore, score);
    QCOMPARE(reading.isAnomaly, expected.size() == 2);
    QCOMPARE(reading.wallClock.timeSpec(), Qt::UTC);
    QVERIFY(reading.wallClock >= before);
    QVERIFY(reading.timestamp >= 0.0);
    // The anomaly signal must carry the same reading as the reading signal, not a different one.
    for (const SensorReading &r : announced)
        QCOMPARE(r.sensorId, reading.sensorId);
}

void TestSensorDevice::readingsStampedOnGivenClock()
{
    // The sensor is created first so that its own clock has been running for at least 20 ms before
    // the shared clock starts.
    TestSensor sensor(QStringLiteral("Probe"), SensorCategory::EMFMeter);
    // The sensor's own clock runs ahead of a clock started later.
    QElapsedTimer age;
    age.start();
    // `QTRY_VERIFY` keeps running the event loop until the condition holds or its timeout ends.
    QTRY_VERIFY(age.elapsed() >= 20);
    auto clock = std::make_shared<SensorClock>();
    sensor.setClock(clock);
    const double before = clock->elapsedSeconds();
    const SensorReading onClock = sensor.measure(0.1f);
    const double after = clock->elapsedSeconds();
    // A timestamp between the two readings of the shared clock shows the reading was stamped on
    // that clock; on the sensor's own clock it would be at least 0.02.
    QVERIFY2(onClock.timestamp >= before && onClock.timestamp <= after, qPrintable(QString::number(onClock.timestamp)));

    // Passing null returns the sensor to its own clock, which by now reads 0.02 or more.
    sensor.setClock(nullptr);
    QVERIFY(sensor.measure(0.1f).timestamp >= 0.02);
}

// Creates a `QCoreApplication` with no GUI and runs every private slot; the moc include is needed
// because `Q_OBJECT` is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSensorDevice)
#include "tst_sensordevice.moc"
