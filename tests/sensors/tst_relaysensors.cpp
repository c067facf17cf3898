// The sensors fed by other engines' records: the EMF meter, the two voice detectors and the
// wireless environment. Each is given the records its engine emits and checked for its
// presence, its states, its reading keys and its score.
#include "sensors/EmfMeterSensor.h"
#include "sensors/VoiceDetectorSensor.h"
#include "sensors/WirelessEnvironmentSensor.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vesk::halvane;

namespace {

// Fills only the field strength and the spike flag, and leaves the rest of the reading at its
// defaults.
EMFReading meterReading(double milligauss, bool spike = false)
{
    EMFReading reading;
    reading.emfMilligauss = milligauss;
    reading.isSpike = spike;
    return reading;
}

// Both radio flags default to on, so most calls describe working Wi-Fi and Bluetooth.
WirelessSnapshot snapshot(int networks, int wifiDbm, int devices, int bleDbm, bool wifi = true, bool ble = true)
{
    WirelessSnapshot snap;
    snap.wifiScanOk = wifi;
    snap.wifiNetworkCount = networks;
    snap.wifiStrongestRssi = wifiDbm;
    snap.blePoweredOn = ble;
    snap.bleDeviceCount = devices;
    snap.bleStrongestRssi = bleDbm;
    return snap;
}

// Returns the first argument of the most recent emission, so the spy must have caught at least one
// signal.
SensorReading last(const QSignalSpy &spy)
{
    return spy.last().at(0).value<SensorReading>();
}

} // namespace

class TestRelaySensors : public QObject
{
    Q_OBJECT

private slots:
    void emfMeterFollowsTheMeter();
    void emfMeterJudgesAgainstTheRoom();
    void voiceDetectors_data();
    void voiceDetectors();
    void wirelessEnvironment();
};

// Checks the state changes. The sensor stays Disconnected until the meter reports a connection,
// and emits readings only while Capturing. A disconnect drops it to Disconnected and ignores
// readings, and reconnecting returns it to Ready rather than Capturing.
void TestRelaySensors::emfMeterFollowsTheMeter()
{
    EmfMeterSensor sensor;
    QSignalSpy readings(&sensor, &SensorDevice::readingAvailable);
    sensor.initialize();
    QCOMPARE(sensor.state(), SensorState::Disconnected); // no meter yet
    sensor.onMeterConnectionChanged(true);
    QCOMPARE(sensor.state(), SensorState::Ready);
    sensor.onEMFReading(meterReading(1.0));
    QCOMPARE(readings.size(), 0); // no investigation, no readings
    sensor.startCapture();
    QCOMPARE(sensor.state(), SensorState::Capturing);
    sensor.onEMFReading(meterReading(1.0));
    QCOMPARE(readings.size(), 1);
    sensor.onMeterConnectionChanged(false);
    QCOMPARE(sensor.state(), SensorState::Disconnected);
    sensor.onEMFReading(meterReading(1.0));
    QCOMPARE(readings.size(), 1);
    sensor.onMeterConnectionChanged(true);
    QCOMPARE(sensor.state(), SensorState::Ready); // back, waiting to be started again
}

void TestRelaySensors::emfMeterJudgesAgainstTheRoom()
{
    EmfMeterSensor sensor;
    sensor.initialize();
    sensor.onMeterConnectionChanged(true);
    // The baseline is learnt before the investigation starts.
    for (std::size_t i = 0; i + 1 < EmfMeterSensor::kMinBaselineReadings; ++i)
        sensor.onEMFReading(meterReading(1.0 + 0.01 * double(i % 3)));
    // The loop stops one short of kMinBaselineReadings, so the first spike still finds too short a
    // baseline. The following 1.0 reading reaches the count, and the second spike is judged
    // against a median near 1.01 (the values cycle through 1.00, 1.01 and 1.02), which gives a
    // rise of about 24 mG that clamps to 1.
    sensor.startCapture();
    // The spies are attached only after the baseline has been learnt and capture has started.
    QSignalSpy readings(&sensor, &SensorDevice::readingAvailable);
    QSignalSpy anomalies(&sensor, &SensorDevice::anomalyDetected);
    sensor.onEMFReading(meterReading(25.0, true)); // too early to judge
    QCOMPARE(last(readings).anomalyScore, 0.0f);
    QVERIFY(!last(readings).data.contains(QStringLiteral("baseline_milligauss")));
    sensor.onEMFReading(meterReading(1.0));
    sensor.onEMFReading(meterReading(25.0, true));
    const SensorReading spike = last(readings);
    QCOMPARE(spike.category, SensorCategory::EMFMeter);
    QCOMPARE(spike.anomalyScore, 1.0f);
    QVERIFY(spike.isAnomaly);
    QCOMPARE(anomalies.size(), 1);
    QCOMPARE(spike.data.value(QStringLiteral("milligauss")).toDouble(), 25.0);
    QCOMPARE(spike.data.value(QStringLiteral("meter_spike")).toBool(), true);
    // The tolerance covers which of the cycling values sit at the middle of the window.
    QVERIFY(std::abs(spike.data.value(QStringLiteral("baseline_milligauss")).toDouble() - 1.01) < 0.02);
    // Reconnecting is another room: the baseline starts again.
    sensor.onMeterConnectionChanged(false);
    // The disconnect clears the baseline and leaves the sensor Ready, so capture must be started
    // again before the next reading is emitted.
    sensor.onMeterConnectionChanged(true);
    sensor.startCapture();
    sensor.onEMFReading(meterReading(25.0, true));
    QCOMPARE(last(readings).anomalyScore, 0.0f);
}

// The two sources differ in name and category, and only the radio sweep adds a frequency key.
void TestRelaySensors::voiceDetectors_data()
{
    QTest::addColumn<VoiceSource>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<SensorCategory>("category");
    QTest::addColumn<bool>("hasFrequency");
    QTest::newRow("radio") << VoiceSource::RadioSweep << QStringLiteral("Radio Voice Detector")
                           << SensorCategory::RFReceiver << true;
    QTest::newRow("microphone") << VoiceSource::Investigator << QStringLiteral("Investigator Microphone")
                                << SensorCategory::AudioCapture << false;
}

void TestRelaySensors::voiceDetectors()
{
    QFETCH(VoiceSource, source);
    QFETCH(QString, name);
    QFETCH(SensorCategory, category);
    QFETCH(bool, hasFrequency);
    VoiceDetectorSensor sensor(source);
    QCOMPARE(sensor.name(), name);
    QCOMPARE(sensor.category(), category);
    QSignalSpy readings(&sensor, &SensorDevice::readingAvailable);
    sensor.initialize();
    QCOMPARE(sensor.state(), SensorState::Ready); // a detector is always there
    VoiceDetectionEvent event;
    event.timestamp = 12.5;
    event.freqHz = 101.2e6;
    // This confidence is expected to pass straight through as the anomaly score.
    event.confidence = 0.82f;
    event.energyDb = -18.0f;
    event.source = source;
    sensor.onVoiceDetected(event);
    QCOMPARE(readings.size(), 0);
    sensor.startCapture();
    sensor.onVoiceDetected(event);
    QCOMPARE(readings.size(), 1);
    const SensorReading reading = last(readings);
    QCOMPARE(reading.anomalyScore, 0.82f);
    QVERIFY(reading.isAnomaly);
    // The confidence is stored as the double of a float, so it is compared with double(0.82f) and
    // not with 0.82.
    QCOMPARE(reading.data.value(QStringLiteral("confidence")).toDouble(), double(0.82f));
    QCOMPARE(reading.data.value(QStringLiteral("energy_db")).toDouble(), -18.0);
    QCOMPARE(reading.data.value(QStringLiteral("detector_time")).toDouble(), 12.5);
    QCOMPARE(reading.data.contains(QStringLiteral("frequency_hz")), hasFrequency);
    // At 0.55 the reading is not an anomaly while 0.82 is, so the anomaly cut lies above 0.55 and
    // at most 0.82.
    event.confidence = 0.55f;
    sensor.onVoiceDetected(event);
    QVERIFY(!last(readings).isAnomaly);
}

void TestRelaySensors::wirelessEnvironment()
{
    WirelessEnvironmentSensor sensor;
    QSignalSpy readings(&sensor, &SensorDevice::readingAvailable);
    sensor.initialize();
    // The sensor counts as present only after a snapshot in which Wi-Fi or Bluetooth worked.
    QCOMPARE(sensor.state(), SensorState::Disconnected);
    sensor.onSnapshot(snapshot(0, 0, 0, 0, false, false)); // no radio at all
    QCOMPARE(sensor.state(), SensorState::Disconnected);
    sensor.onSnapshot(snapshot(6, -55, 4, -70));
    QCOMPARE(sensor.state(), SensorState::Ready);
    // The snapshots taken while Ready build the recent past but emit nothing, which is why only
    // one reading follows startCapture.
    sensor.onSnapshot(snapshot(6, -56, 4, -71));
    sensor.startCapture();
    sensor.onSnapshot(snapshot(6, -55, 4, -70));
    QCOMPARE(readings.size(), 1);
    QCOMPARE(last(readings).anomalyScore, 0.0f);
    QCOMPARE(last(readings).category, SensorCategory::Custom);
    // Twice the networks of the last minute.
    sensor.onSnapshot(snapshot(12, -55, 4, -70));
    // The networks went from a median of 6 to 12: 6 / 6 × 0.7 = 0.7.
    QCOMPARE(last(readings).anomalyScore, 0.7f);
    QVERIFY(last(readings).isAnomaly);
    // Bluetooth off: its keys are left out, Wi-Fi is still judged.
    sensor.onSnapshot(snapshot(6, -55, 0, 0, true, false));
    const QJsonObject data = last(readings).data;
    QCOMPARE(data.value(QStringLiteral("wifi_networks")).toInt(), 6);
    QCOMPARE(data.value(QStringLiteral("wifi_strongest_dbm")).toInt(), -55);
    QCOMPARE(data.value(QStringLiteral("bluetooth_on")).toBool(), false);
    QVERIFY(!data.contains(QStringLiteral("ble_devices")));
    QVERIFY(!data.contains(QStringLiteral("ble_strongest_dbm")));
    // Nothing measured any more: the sensor is gone.
    sensor.onSnapshot(snapshot(0, 0, 0, 0, false, false));
    // A snapshot with both radios off returns the sensor to Disconnected even during capture.
    QCOMPARE(sensor.state(), SensorState::Disconnected);
}

QTEST_GUILESS_MAIN(TestRelaySensors)
#include "tst_relaysensors.moc"
