// The light sensor and compass on a machine without a system bus: one line each, no error,
// never registered, and an investigation runs without them.
#include "sensors/AmbientLightSensor.h"
#include "sensors/CompassSensor.h"
#include "sensors/SensorHub.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace vesk::halvane;

class TestSensorProxyNoBus : public QObject
{
    Q_OBJECT

private slots:
    void absentWithOneLineEach();
};

// Without a system bus, both sensors must settle as absent. A whole session must then run without
// them.
void TestSensorProxyNoBus::absentWithOneLineEach()
{
    LogCapture log;
    SensorHub hub;
    auto light = std::make_shared<AmbientLightSensor>();
    auto compass = std::make_shared<CompassSensor>();
    QSignalSpy lightErrors(light.get(), &SensorDevice::errorOccurred);
    QSignalSpy compassErrors(compass.get(), &SensorDevice::errorOccurred);
    for (const std::shared_ptr<SensorDevice> &sensor :
         {std::shared_ptr<SensorDevice>(light), std::shared_ptr<SensorDevice>(compass)}) {
        sensor->initialize();
        hub.registerWhenPresent(sensor);
    }
    hub.startSession(QStringLiteral("Night"), QString());
    // One pass of events between starting and stopping the session gives any queued work from the
    // sensors a chance to run.
    QCoreApplication::processEvents();
    hub.stopSession();

    // Exactly one line for each sensor, even though it was initialized, offered to the hub and
    // lived through a session.
    QCOMPARE(log.count(QStringLiteral("AmbientLightSensor:")), 1);
    QCOMPARE(log.count(QStringLiteral("CompassSensor:")), 1);
    // The line is logged at info level and gives "no system bus" as the reason.
    QVERIFY(log.containsPrefix(QtInfoMsg, QStringLiteral("AmbientLightSensor: We have no ambient light sensor: "
                                                         "no system bus")));
    QVERIFY(log.containsPrefix(QtInfoMsg, QStringLiteral("CompassSensor: We have no compass: no system bus")));
    // Nothing is logged under the SensorDevice base prefix.
    QCOMPARE(log.count(QStringLiteral("SensorDevice:")), 0);
    QCOMPARE(hub.sensorCount(), 0);
    QCOMPARE(light->state(), SensorState::Disconnected);
    // Absence is not an error, so neither sensor emits errorOccurred.
    QCOMPARE(lightErrors.size() + compassErrors.size(), 0);
}

QTEST_GUILESS_MAIN(TestSensorProxyNoBus)
#include "tst_sensorproxynobus.moc"
