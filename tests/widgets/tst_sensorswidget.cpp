// The Sensors dock's widget: sensors with category, state, last reading and score, the
// devices found, paced updates, and the text a reading is shown as.
#include "widgets/SensorsWidget.h"

#include <QLabel>
#include <QTableWidget>
#include <QtTest>

using namespace vesk::halvane;

namespace {

// Each sensor gets a fresh random QUuid, so readings sent by id reach only that sensor.
SensorDeviceInfo info(const QString &name, SensorCategory category, SensorState state)
{
    SensorDeviceInfo i;
    i.id = QUuid::createUuid();
    i.name = name;
    i.category = category;
    i.state = state;
    return i;
}

// A missing item gives an empty string, so a cell that was never filled compares equal to
// QString().
QString cell(QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

class TestSensorsWidget : public QObject
{
    Q_OBJECT

private slots:
    void readingText_data();
    void readingText();
    void sensorsReadingsAndDevices();
};

void TestSensorsWidget::readingText_data()
{
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QString>("text");
    // QJsonObject keeps its keys sorted, so the pairs come out in key order, joined by " · ", with
    // underscores shown as spaces and booleans as yes or no; 25.0 shows as 25, 1.013 as 1.01 and
    // 412.5 as 412.50.
    QTest::newRow("meter") << QJsonObject{{"milligauss", 25.0}, {"baseline_milligauss", 1.013}, {"meter_spike", true}}
                           << QString::fromUtf8("baseline milligauss 1.01 \u00b7 meter spike yes \u00b7 milligauss 25");
    QTest::newRow("light") << QJsonObject{{"level", 412.5}, {"unit", "lux"}}
                           << QString::fromUtf8("level 412.50 \u00b7 unit lux");
    // The array value is left out, and false reads "no".
    QTest::newRow("nested values are left out") << QJsonObject{{"a", QJsonArray{1}}, {"b", false}}
                                                << QStringLiteral("b no");
    QTest::newRow("empty") << QJsonObject() << QString();
}

void TestSensorsWidget::readingText()
{
    QFETCH(QJsonObject, data);
    QFETCH(QString, text);
    QCOMPARE(SensorsWidget::readingText(data), text);
    QJsonObject long_;
    for (int i = 0; i < 40; ++i)
        long_.insert(QStringLiteral("key%1").arg(i), i);
    // Forty keys make a text longer than the limit, so the result must be cut to exactly
    // kMaxReadingTextLength characters.
    QCOMPARE(SensorsWidget::readingText(long_).size(), SensorsWidget::kMaxReadingTextLength);
}

void TestSensorsWidget::sensorsReadingsAndDevices()
{
    SensorsWidget widget;
    auto *sensors = widget.findChild<QTableWidget *>(QStringLiteral("sensorTable"));
    auto *devices = widget.findChild<QTableWidget *>(QStringLiteral("deviceTable"));
    auto *status = widget.findChild<QLabel *>(QStringLiteral("sensorHubStatus"));
    // The children are found by object name; if one is renamed, this fails here instead of
    // dereferencing a null pointer below.
    QVERIFY(sensors && devices && status);

    const SensorDeviceInfo meter = info(QStringLiteral("EMF Meter"), SensorCategory::EMFMeter, SensorState::Capturing);
    const SensorDeviceInfo light = info(QStringLiteral("Ambient Light"), SensorCategory::Environmental,
                                        SensorState::Ready);
    widget.setSensors({meter, light});
    QCOMPARE(sensors->rowCount(), 2);
    QCOMPARE(cell(sensors, 0, SensorsWidget::SensorName), QStringLiteral("EMF Meter"));
    // The category column shows the category's display name, which for EMFMeter happens to match
    // this sensor's name.
    QCOMPARE(cell(sensors, 0, SensorsWidget::SensorCategoryColumn), QStringLiteral("EMF Meter"));
    QCOMPARE(cell(sensors, 1, SensorsWidget::SensorStateColumn), QStringLiteral("Ready"));
    QCOMPARE(cell(sensors, 0, SensorsWidget::LastReading), QString());

    SensorReading reading;
    reading.sensorId = meter.id;
    reading.data = QJsonObject{{"milligauss", 1.5}};
    reading.anomalyScore = 0.1f;
    // Two readings for the same sensor arrive in one go; the widget paces its updates, so only the
    // later one (25 mG, score 1.0) must show.
    widget.showReading(reading);
    reading.data = QJsonObject{{"milligauss", 25.0}};
    reading.anomalyScore = 1.0f;
    reading.isAnomaly = true;
    widget.showReading(reading); // the newest of a frame is shown
    // QTRY_COMPARE runs the event loop until the paced update lands or the default timeout passes.
    QTRY_COMPARE(cell(sensors, 0, SensorsWidget::LastReading), QStringLiteral("milligauss 25"));
    QCOMPARE(cell(sensors, 0, SensorsWidget::Score), QStringLiteral("1.00"));
    // A reading marked isAnomaly with score 1.0 must colour the score cell exactly this colour.
    QCOMPARE(sensors->item(0, SensorsWidget::Score)->foreground().color(), QColor(0xff, 0x52, 0x52));
    QCOMPARE(cell(sensors, 1, SensorsWidget::LastReading), QString());

    // A new state keeps the last reading.
    SensorDeviceInfo stopped = meter;
    stopped.state = SensorState::Ready;
    // The same id with a new state updates the row in place, so the reading shown stays.
    widget.setSensors({stopped, light});
    QCOMPARE(cell(sensors, 0, SensorsWidget::SensorStateColumn), QStringLiteral("Ready"));
    QCOMPARE(cell(sensors, 0, SensorsWidget::LastReading), QStringLiteral("milligauss 25"));
    // A sensor no longer listed takes its reading with it.
    widget.setSensors({light});
    // Listing the sensor again after it was dropped starts it with no reading.
    widget.setSensors({stopped, light});
    QCOMPARE(cell(sensors, 0, SensorsWidget::LastReading), QString());

    USBDeviceDescriptor receiver;
    receiver.name = QStringLiteral("Simulated Receiver");
    receiver.busPath = QStringLiteral("sdr:vesksim:SIM00000001");
    receiver.category = SensorCategory::RFReceiver;
    USBDeviceDescriptor port;
    port.name = QStringLiteral("GQ EMF-390");
    port.path = QStringLiteral("/dev/ttyUSB0");
    port.category = SensorCategory::EMFMeter;
    // Rows follow the order given, so the serial port is row 0.
    widget.setDevices({port, receiver});
    QCOMPARE(devices->rowCount(), 2);
    QCOMPARE(cell(devices, 0, SensorsWidget::DeviceCategoryColumn), QStringLiteral("EMF Meter"));
    // The Where column shows path when one is set, and busPath otherwise: the port has a path, and
    // the receiver has only a bus path.
    QCOMPARE(cell(devices, 0, SensorsWidget::DeviceWhere), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(cell(devices, 1, SensorsWidget::DeviceWhere), QStringLiteral("sdr:vesksim:SIM00000001"));
    widget.setDevices({});
    QCOMPARE(devices->rowCount(), 0);

    widget.setStatus(QStringLiteral("Investigation 'Live Investigation' started with 3 sensor(s)"));
    QCOMPARE(status->text(), QStringLiteral("Investigation 'Live Investigation' started with 3 sensor(s)"));
}

QTEST_MAIN(TestSensorsWidget)
#include "tst_sensorswidget.moc"
