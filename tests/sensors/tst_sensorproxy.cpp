// The machine's light sensor and compass against iio-sensor-proxy as python3-dbusmock plays it
// on a private system bus: present, absent (no service, no sensor, a refused claim) and a
// service that restarts while an investigation runs.
//
// The template serves the compass's properties on the main object; the real service has an
// object of its own for it, /net/hadess/SensorProxy/Compass, with ClaimCompass on the compass
// interface. addCompassObject builds that object through dbusmock's control interface.
#include "sensors/AmbientLightSensor.h"
#include "sensors/CompassSensor.h"
#include "sensors/SensorHub.h"
#include "sensors/SensorProxyClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateSystemBus.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::PrivateSystemBus;

namespace {

// The dbusmock template name. cleanup stops it after every test, so each test starts with no
// sensor service. restartingServiceIsClaimedAgain stops and starts it itself in the middle of a
// session.
const QString kTemplate = QStringLiteral("iio-sensors-proxy");
const QString kService = QStringLiteral("net.hadess.SensorProxy");
const QString kMainPath = QStringLiteral("/net/hadess/SensorProxy");
const QString kMainInterface = QStringLiteral("net.hadess.SensorProxy");
// addCompassObject creates this path and interface. setHeading and compassClaims address it, not
// kMainPath, so the compass is tested only on its own object.
const QString kCompassPath = QStringLiteral("/net/hadess/SensorProxy/Compass");
const QString kCompassInterface = QStringLiteral("net.hadess.SensorProxy.Compass");

// One method of dbusmock's AddObject: name, in and out signatures, Python code.
struct MockMethod
{
    // Marshalled as one D-Bus struct of four strings. The order of these fields must match the
    // order used in both stream operators below.
    QString name, in, out, code;
};

// Writes one MockMethod as a struct. With the registration in initTestCase, QList<MockMethod> goes
// on the wire as an array of these structs, which is the form AddObject takes for its method list.
// addCompassObject passes an empty list.
QDBusArgument &operator<<(QDBusArgument &arg, const MockMethod &m)
{
    arg.beginStructure();
    arg << m.name << m.in << m.out << m.code;
    arg.endStructure();
    return arg;
}

// The reverse of the writer above. qDBusRegisterMetaType needs both directions, although the tests
// only ever send MockMethod lists.
const QDBusArgument &operator>>(const QDBusArgument &arg, MockMethod &m)
{
    arg.beginStructure();
    arg >> m.name >> m.in >> m.out >> m.code;
    arg.endStructure();
    return arg;
}

// Returns the first argument of the newest emission the spy holds. The spy must not be empty, so
// every caller waits on readings.size() before calling it.
SensorReading lastReading(const QSignalSpy &spy)
{
    return spy.last().at(0).value<SensorReading>();
}

} // namespace

// This is at global scope, as Q_DECLARE_METATYPE requires. It lets QVariant::fromValue hold
// QList<MockMethod> in addCompassObject.
Q_DECLARE_METATYPE(MockMethod)

class TestSensorProxy : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once, then each later slot in declaration order, and calls cleanup
    // after each of them.
    void initTestCase();
    void cleanup();
    void noServiceIsOneLine();
    void noSensorIsOneLine();
    void lightIsClaimedOnlyWhileCapturing();
    void restartingServiceIsClaimedAgain();
    void compassOnItsOwnObject();
    void refusedCompassClaim();

private:
    bool startProxy(const QString &parameters);
    // Every call goes to the mocked service name. The path chooses between the main object and the
    // compass object.
    QDBusMessage mock(const QString &path, const QString &method, const QVariantList &args);
    void setLight(double level);
    QStringList lightOwners();
    bool addCompassObject(double heading, const QString &claimCode);
    void setHeading(double heading);
    int compassClaims();

    // One private bus is shared by every test function. It is started once in initTestCase, and
    // only the template is stopped between tests.
    PrivateSystemBus m_bus;
};

void TestSensorProxy::initTestCase()
{
    // Both the element type and the list type must be registered before addCompassObject first
    // marshals QList<MockMethod>.
    qDBusRegisterMetaType<MockMethod>();
    qDBusRegisterMetaType<QList<MockMethod>>();
    // A failure here stops the whole test case, because no test function can run without the
    // private bus.
    QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
}

void TestSensorProxy::cleanup()
{
    // Because this runs after every test, noServiceIsOneLine can rely on starting with no sensor
    // service at all.
    m_bus.stopTemplate(kTemplate);
}

bool TestSensorProxy::startProxy(const QString &parameters)
{
    if (m_bus.startTemplate(kTemplate, parameters))
        return true;
    // The bus's error text is logged here because the callers' QVERIFY shows only a false result.
    qWarning() << m_bus.errorString();
    return false;
}

QDBusMessage TestSensorProxy::mock(const QString &path, const QString &method, const QVariantList &args)
{
    return m_bus.mockCall(kService, path, method, args);
}

void TestSensorProxy::setLight(double level)
{
    // The template tells only the sensor's claimers about the change, as the real service does.
    const QDBusMessage reply = mock(kMainPath, QStringLiteral("SetInternalProperty"),
                                    {kMainInterface, QStringLiteral("LightLevel"),
                                     QVariant::fromValue(QDBusVariant(level))});
    // A failure returns only from this helper. The calling test goes on, but QtTest still records
    // the failure.
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

QStringList TestSensorProxy::lightOwners()
{
    // AmbientLightOwners holds the bus names that currently have a claim, so an empty list means
    // no claim. If the call fails, value(0) is an invalid QVariant and the cast yields an empty
    // list, which reads the same as no claim.
    const QDBusMessage reply = mock(kMainPath, QStringLiteral("GetInternalProperty"),
                                    {QStringLiteral("AmbientLightOwners")});
    return qdbus_cast<QStringList>(reply.arguments().value(0));
}

bool TestSensorProxy::addCompassObject(double heading, const QString &claimCode)
{
    QList<QDBusMessage> replies;
    // The object must exist before the three calls below, because each of them targets
    // kCompassPath. It starts with no properties and no methods.
    replies << mock(kMainPath, QStringLiteral("AddObject"),
                    {kCompassPath, kCompassInterface, QVariantMap(), QVariant::fromValue(QList<MockMethod>())});
    // The template's own properties and state on the new object.
    replies << mock(kCompassPath, QStringLiteral("AddTemplate"),
                    {kTemplate, QVariantMap{{QStringLiteral("has_compass"), true},
                                            {QStringLiteral("compass_heading"), heading}}});
    // Claiming on the compass interface, as the real service has it.
    replies << mock(kCompassPath, QStringLiteral("AddMethod"),
                    {kCompassInterface, QStringLiteral("ClaimCompass"), QString(), QString(), claimCode});
    // ReleaseCompass decrements the same counter that the claim code in compassOnItsOwnObject
    // increments. This is why compassClaims falls back to 0 after stopCapture.
    replies << mock(kCompassPath, QStringLiteral("AddMethod"),
                    {kCompassInterface, QStringLiteral("ReleaseCompass"), QString(), QString(),
                     QStringLiteral("self.claims = getattr(self, 'claims', 0) - 1")});
    // All four calls are made before any reply is checked. Any error reply fails the setup, and
    // only the first error is logged.
    for (const QDBusMessage &reply : replies) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning() << reply.errorMessage();
            return false;
        }
    }
    return true;
}

void TestSensorProxy::setHeading(double heading)
{
    // The heading changes only on the compass object's interface, so the sensor produces a reading
    // only if it follows that object.
    const QDBusMessage reply = mock(kCompassPath, QStringLiteral("UpdateProperties"),
                                    {kCompassInterface, QVariantMap{{QStringLiteral("CompassHeading"), heading}}});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

int TestSensorProxy::compassClaims()
{
    const QDBusMessage reply = mock(kCompassPath, QStringLiteral("GetInternalProperty"), {QStringLiteral("Claims")});
    // toInt gives 0 when the reply has no argument, so a failed call is indistinguishable from
    // having no claims.
    return reply.arguments().value(0).toInt();
}

void TestSensorProxy::noServiceIsOneLine()
{
    // The capture is created before the sensor so that the line from initialize is caught.
    LogCapture log;
    AmbientLightSensor sensor;
    sensor.initialize();
    // QTRY_COMPARE is used because the line may appear only after event processing. Exactly one
    // line is expected.
    QTRY_COMPARE(log.count(QStringLiteral("AmbientLightSensor:")), 1);
    QVERIFY2(log.texts().join('\n').contains(QStringLiteral("We have no ambient light sensor")),
             qPrintable(log.texts().join('\n')));
    // Asked to capture, it stays quiet: nothing to claim, nothing said, no error.
    QSignalSpy errors(&sensor, &SensorDevice::errorOccurred);
    sensor.startCapture();
    // The wait gives any delayed line, error or state change time to appear before the checks
    // below.
    QTest::qWait(300);
    QCOMPARE(sensor.state(), SensorState::Disconnected);
    QCOMPARE(log.count(QStringLiteral("AmbientLightSensor:")), 1);
    QCOMPARE(log.count(QStringLiteral("SensorDevice:")), 0);
    QCOMPARE(errors.size(), 0);
}

void TestSensorProxy::noSensorIsOneLine()
{
    // The service is present but reports no light sensor. No compass object is added, so the
    // compass is absent as well.
    QVERIFY(startProxy(QStringLiteral(R"({"has_ambient_light": false})")));
    LogCapture log;
    SensorHub hub;
    auto light = std::make_shared<AmbientLightSensor>();
    auto compass = std::make_shared<CompassSensor>(); // the service has no compass object
    // Both sensors are handled through the SensorDevice base. Each is initialized and then handed
    // to the hub, which the test expects to register only sensors that are found.
    for (const std::shared_ptr<SensorDevice> &sensor : {std::shared_ptr<SensorDevice>(light),
                                                        std::shared_ptr<SensorDevice>(compass)}) {
        sensor->initialize();
        hub.registerWhenPresent(sensor);
    }
    QTRY_COMPARE(log.count(QStringLiteral("AmbientLightSensor:")), 1);
    QTRY_COMPARE(log.count(QStringLiteral("CompassSensor:")), 1);
    QVERIFY(log.texts().join('\n').contains(QStringLiteral("AmbientLightSensor: We have no ambient light sensor: "
                                                           "iio-sensor-proxy reports none")));
    // A session started after the absence is known must neither register the sensors nor log
    // anything more about them.
    hub.startSession(QStringLiteral("Night"), QString());
    QTest::qWait(300);
    // Absent sensors are neither registered nor announced.
    QCOMPARE(hub.sensorCount(), 0);
    QCOMPARE(log.count(QStringLiteral("AmbientLightSensor:")), 1);
    QCOMPARE(log.count(QStringLiteral("CompassSensor:")), 1);
    QCOMPARE(log.count(QStringLiteral("SensorHub: We registered")), 0);
}

void TestSensorProxy::lightIsClaimedOnlyWhileCapturing()
{
    // The level is set to 100 so that the first reading, taken at the claim, can be checked
    // against it.
    QVERIFY(startProxy(QStringLiteral(R"({"has_ambient_light": true, "light_level": 100.0})")));
    AmbientLightSensor sensor;
    QSignalSpy readings(&sensor, &SensorDevice::readingAvailable);
    QSignalSpy anomalies(&sensor, &SensorDevice::anomalyDetected);
    sensor.initialize();
    // Ready means the sensor was found but not claimed. The empty owner list below confirms that
    // initialize alone claims nothing.
    QTRY_COMPARE(sensor.state(), SensorState::Ready);
    QVERIFY(lightOwners().isEmpty());

    sensor.startCapture();
    // The state changes at once on startCapture, while the claim reaches the service only later,
    // hence the QTRY_COMPARE below.
    QCOMPARE(sensor.state(), SensorState::Capturing);
    QTRY_COMPARE(lightOwners().size(), 1);
    // The level at the claim is the first reading.
    QTRY_COMPARE(readings.size(), 1);
    QCOMPARE(lastReading(readings).data.value(QStringLiteral("level")).toDouble(), 100.0);
    QCOMPARE(lastReading(readings).data.value(QStringLiteral("unit")).toString(), QStringLiteral("lux"));
    QCOMPARE(lastReading(readings).category, SensorCategory::Environmental);
    QCOMPARE(lastReading(readings).anomalyScore, 0.0f);

    // A step from 100 to 110 lux is not an anomaly. The step from 110 to 800 below is one, with
    // score 1.0 and exactly one anomalyDetected.
    setLight(110.0);
    QTRY_COMPARE(readings.size(), 2);
    QVERIFY(!lastReading(readings).isAnomaly);
    setLight(800.0); // a lamp switched on
    QTRY_COMPARE(readings.size(), 3);
    QVERIFY(lastReading(readings).isAnomaly);
    QCOMPARE(lastReading(readings).anomalyScore, 1.0f);
    QCOMPARE(anomalies.size(), 1);

    // Stopping returns the state to Ready at once, and the claim is released asynchronously.
    sensor.stopCapture();
    QCOMPARE(sensor.state(), SensorState::Ready);
    QTRY_VERIFY(lightOwners().isEmpty());
    // After the release no reading may follow, because the service tells only claimers about the
    // change. The count stays at 3.
    setLight(50.0);
    QTest::qWait(300);
    QCOMPARE(readings.size(), 3);
}

void TestSensorProxy::restartingServiceIsClaimedAgain()
{
    // Both starts use the same parameters, so the restarted service offers the same sensor at
    // level 100.
    const QString light = QStringLiteral(R"({"has_ambient_light": true, "light_level": 100.0})");
    QVERIFY(startProxy(light));
    LogCapture log;
    SensorHub hub;
    auto sensor = std::make_shared<AmbientLightSensor>();
    QSignalSpy readings(sensor.get(), &SensorDevice::readingAvailable);
    sensor->initialize();
    hub.registerWhenPresent(sensor);
    QTRY_COMPARE(hub.sensorCount(), 1);
    hub.startSession(QStringLiteral("Night"), QString());
    QTRY_COMPARE(lightOwners().size(), 1);
    QTRY_COMPARE(readings.size(), 1);

    // The service disappears in the middle of the session, and the sensor must report
    // Disconnected.
    m_bus.stopTemplate(kTemplate);
    QTRY_COMPARE(sensor->state(), SensorState::Disconnected);
    // From here on the test makes no call on the sensor or the hub. Everything below must come
    // from the sensor noticing the new service.
    QVERIFY(startProxy(light));
    // Found again while the investigation runs: claimed on the new instance, read again.
    QTRY_COMPARE(sensor->state(), SensorState::Capturing);
    QTRY_COMPARE(lightOwners().size(), 1);
    // The second reading is the level at the new claim, which is 100 again.
    QTRY_COMPARE(readings.size(), 2);
    setLight(300.0);
    QTRY_COMPARE(readings.size(), 3);
    QCOMPARE(lastReading(readings).data.value(QStringLiteral("level")).toDouble(), 300.0);
    // Losing the sensor and finding it again does not register it a second time.
    QCOMPARE(hub.sensorCount(), 1);
    // One line for each change: found, lost, found again.
    QCOMPARE(log.count(QStringLiteral("AmbientLightSensor: We found")), 2);
    QCOMPARE(log.count(QStringLiteral("AmbientLightSensor: We have no")), 1);

    // Stopping the session must release the claim on the restarted instance.
    hub.stopSession();
    QTRY_VERIFY(lightOwners().isEmpty());
}

void TestSensorProxy::compassOnItsOwnObject()
{
    // No template parameters are passed. The compass is served only from the object that
    // addCompassObject builds.
    QVERIFY(startProxy(QString()));
    // The heading starts at 90. The claim code counts claims on the object, so compassClaims can
    // observe them.
    QVERIFY(addCompassObject(90.0, QStringLiteral("self.claims = getattr(self, 'claims', 0) + 1")));
    CompassSensor sensor;
    QSignalSpy readings(&sensor, &SensorDevice::readingAvailable);
    sensor.initialize();
    QTRY_COMPARE(sensor.state(), SensorState::Ready);
    // Initializing the sensor must not claim the compass.
    QCOMPARE(compassClaims(), 0);
    sensor.startCapture();
    QTRY_COMPARE(compassClaims(), 1);
    QTRY_COMPARE(readings.size(), 1);
    QCOMPARE(lastReading(readings).category, SensorCategory::Geomagnetic);
    QCOMPARE(lastReading(readings).data.value(QStringLiteral("heading_deg")).toDouble(), 90.0);
    setHeading(95.0);
    // A move from 90 to 95 degrees is not an anomaly. A move from 95 to 200 is one.
    QTRY_COMPARE(readings.size(), 2);
    QVERIFY(!lastReading(readings).isAnomaly);
    setHeading(200.0); // something swung the needle
    QTRY_COMPARE(readings.size(), 3);
    QVERIFY(lastReading(readings).isAnomaly);
    // A heading the service does not know yet is no reading.
    setHeading(-1.0);
    QTest::qWait(300);
    // The count stays at 3 after the wait, so -1 produced no reading.
    QCOMPARE(readings.size(), 3);
    sensor.stopCapture();
    // stopCapture must call ReleaseCompass, which brings the counter back to 0.
    QTRY_COMPARE(compassClaims(), 0);
}

void TestSensorProxy::refusedCompassClaim()
{
    QVERIFY(startProxy(QString()));
    // Here the claim method raises a D-Bus error named AccessDenied instead of counting.
    QVERIFY(addCompassObject(
        90.0, QStringLiteral("raise dbus.exceptions.DBusException('only the geolocation service', "
                             "name='org.freedesktop.DBus.Error.AccessDenied')")));
    LogCapture log;
    CompassSensor sensor;
    QSignalSpy readings(&sensor, &SensorDevice::readingAvailable);
    sensor.initialize();
    QTRY_COMPARE(sensor.state(), SensorState::Ready);
    sensor.startCapture();
    // The sensor is found, and so reaches Ready, but the refused claim moves it to Error.
    QTRY_COMPARE(sensor.state(), SensorState::Error);
    // The logged line carries the D-Bus error name, and it appears exactly once.
    QCOMPARE(log.count(QStringLiteral("CompassSensor: We could not claim the compass: "
                                      "org.freedesktop.DBus.Error.AccessDenied")),
             1);
    QCOMPARE(readings.size(), 0);
}

// QTEST_GUILESS_MAIN provides a QCoreApplication, whose event loop the QTRY macros and the signal
// spies need. The moc include is required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSensorProxy)
#include "tst_sensorproxy.moc"
