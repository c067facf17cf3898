/*
 * Checks how devices are given a sensor category. classify() looks up the vendor and product
 * identifiers in the built-in table first, then falls back to case-insensitive keywords in the
 * name and manufacturer, with the keyword rules tried in a fixed order. Serial-port descriptions
 * and camera names have their own keyword checks. sdrDescriptor() turns a receiver's key/value
 * arguments into a descriptor with a chosen name and bus path. tableOrder() fixes the table's size
 * and its first and last rows, and shows that the first matching row wins.
 */
#include "sensors/DeviceClassifier.h"

#include <QtTest>

#include <map>
#include <string>

using namespace vesk::halvane;

class TestDeviceClassifier : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void serialPortTexts_data();
    void serialPortTexts();
    void cameraNames_data();
    void cameraNames();
    void receivers_data();
    void receivers();
    void tableOrder();
};

using Kwargs = std::map<std::string, std::string>;
// The alias gives the map a single name for the metatype macro, which would otherwise split its
// argument at the comma inside the template. The registration lets the map be a QTest data column.
Q_DECLARE_METATYPE(Kwargs)

void TestDeviceClassifier::classify_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<SensorCategory>("category");

    using C = SensorCategory;
    QTest::newRow("CP210x by identifiers") << "USB bridge" << "Silicon Labs" << 0x10C4 << 0xEA60 << C::EMFMeter;
    // A product id one off from a table row finds no match, and neither text has a keyword, so
    // both identifiers must match a row.
    QTest::newRow("same port, other identifiers") << "USB bridge" << "Silicon Labs" << 0x10C4 << 0xEA61 << C::Unknown;
    // "Webcam" alone would be a camera keyword, so the RFReceiver result shows the table is
    // checked before any keyword.
    QTest::newRow("table before keywords") << "Webcam" << "" << 0x1D50 << 0x6089 << C::RFReceiver;
    QTest::newRow("last table row") << "" << "" << 0x2341 << 0x0001 << C::Environmental;
    QTest::newRow("FLIR ONE identifiers") << "" << "" << 0x09CB << 0x1996 << C::Thermal;
    QTest::newRow("rtl keyword") << "Generic RTL2832U" << "" << 0 << 0 << C::RFReceiver;
    QTest::newRow("airspy in manufacturer") << "Receiver" << "AIRSPY" << 0 << 0 << C::RFReceiver;
    QTest::newRow("trifield") << "TriField TF2" << "" << 0 << 0 << C::EMFMeter;
    QTest::newRow("gq any case") << "Meter" << "gQ electronics" << 0 << 0 << C::EMFMeter;
    QTest::newRow("scarlett") << "Scarlett Solo" << "" << 0 << 0 << C::AudioCapture;
    QTest::newRow("camera") << "HD Camera" << "" << 0 << 0 << C::VisualCapture;
    QTest::newRow("thermal") << "Thermal imager" << "" << 0 << 0 << C::Thermal;
    QTest::newRow("accelerometer") << "3-axis Accelerometer" << "" << 0 << 0 << C::Motion;
    QTest::newRow("compass") << "Digital compass" << "" << 0 << 0 << C::Geomagnetic;
    QTest::newRow("geiger") << "Geiger counter" << "" << 0 << 0 << C::Environmental;
    // A name holding both "audio" and "motion" is expected as AudioCapture, so the audio rule
    // comes before the motion rule.
    QTest::newRow("audio rule before motion") << "Motion audio box" << "" << 0 << 0 << C::AudioCapture;
    // "Thermal SDR" is expected as RFReceiver, so the SDR rule is tried before the thermal rule.
    QTest::newRow("sdr rule first of all") << "Thermal SDR" << "" << 0 << 0 << C::RFReceiver;
    // The texts are searched as "xs dr". Joined without a space they would contain "sdr" and
    // classify as RFReceiver.
    QTest::newRow("words split by the joining space do not match") << "xs" << "dr" << 0 << 0 << C::Unknown;
    QTest::newRow("nothing known") << "Keyboard" << "Cherry" << 0x046A << 0x0011 << C::Unknown;
    QTest::newRow("empty") << "" << "" << 0 << 0 << C::Unknown;
}

void TestDeviceClassifier::classify()
{
    QFETCH(QString, name);
    QFETCH(QString, manufacturer);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(SensorCategory, category);
    USBDeviceDescriptor device;
    device.name = name;
    device.manufacturer = manufacturer;
    // The columns are int, so the identifiers are narrowed to the descriptor's 16-bit fields.
    device.vendorId = quint16(vendorId);
    device.productId = quint16(productId);
    QCOMPARE(DeviceClassifier::classify(DeviceClassifier::builtInTable(), device), category);
}

void TestDeviceClassifier::serialPortTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<SensorCategory>("category");
    QTest::newRow("GQ in description") << "GQ EMF-390" << "" << SensorCategory::EMFMeter;
    QTest::newRow("gq lower case") << "meter gq" << "" << SensorCategory::EMFMeter;
    QTest::newRow("emf in manufacturer") << "Port" << "EMF Corp" << SensorCategory::EMFMeter;
    QTest::newRow("thermometer") << "USB Thermometer" << "" << SensorCategory::Thermal;
    QTest::newRow("temperature") << "Port" << "Temperature Inc" << SensorCategory::Thermal;
    // Only the two texts are passed here, so a port without a keyword stays Unknown and is left to
    // the identifier table.
    QTest::newRow("left for the table") << "CP2102 USB to UART" << "Silicon Labs" << SensorCategory::Unknown;
}

void TestDeviceClassifier::serialPortTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, manufacturer);
    QFETCH(SensorCategory, category);
    QCOMPARE(DeviceClassifier::serialPortCategory(name, manufacturer), category);
}

void TestDeviceClassifier::cameraNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<SensorCategory>("category");
    QTest::newRow("FLIR any case") << "Flir Lepton" << SensorCategory::Thermal;
    QTest::newRow("seek") << "SEEK compact" << SensorCategory::Thermal;
    QTest::newRow("thermal") << "USB Thermal Cam" << SensorCategory::Thermal;
    QTest::newRow("ordinary") << "Integrated Webcam" << SensorCategory::VisualCapture;
    // Any camera name without a thermal keyword, even an empty one, is expected as VisualCapture.
    QTest::newRow("empty") << "" << SensorCategory::VisualCapture;
}

void TestDeviceClassifier::cameraNames()
{
    QFETCH(QString, name);
    QFETCH(SensorCategory, category);
    QCOMPARE(DeviceClassifier::cameraCategory(name), category);
}

void TestDeviceClassifier::receivers_data()
{
    QTest::addColumn<Kwargs>("args");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("busPath");
    // The name is taken from "label", then "product", then "SDR Device". The bus path is
    // "sdr:<driver>:<serial>", with absent keys left empty.
    QTest::newRow("label first") << Kwargs{{"label", "Lab"}, {"product", "Prod"}, {"driver", "rtlsdr"}, {"serial", "7"}}
                                 << "Lab" << "sdr:rtlsdr:7";
    QTest::newRow("product without label") << Kwargs{{"product", "Prod"}, {"driver", "rtlsdr"}, {"serial", "00001"}}
                                           << "Prod" << "sdr:rtlsdr:00001";
    QTest::newRow("neither") << Kwargs{{"driver", "hackrf"}} << "SDR Device" << "sdr:hackrf:";
    // An empty "label" still wins over "product", so the key's presence decides, not its content.
    QTest::newRow("empty label kept") << Kwargs{{"label", ""}, {"product", "Prod"}} << "" << "sdr::";
    // The values stay literal. If the path were built by substituting "%1"/"%2" patterns in turn,
    // these values would be rewritten or swapped.
    QTest::newRow("placeholders in values") << Kwargs{{"driver", "%2"}, {"serial", "%1"}} << "SDR Device" << "sdr:%2:%1";
}

void TestDeviceClassifier::receivers()
{
    QFETCH(Kwargs, args);
    QFETCH(QString, name);
    QFETCH(QString, busPath);
    const USBDeviceDescriptor device = DeviceClassifier::sdrDescriptor(args);
    QCOMPARE(device.name, name);
    QCOMPARE(device.busPath, busPath);
    QCOMPARE(device.category, SensorCategory::RFReceiver);
    // The manufacturer is the "driver" value, or empty when that key is absent.
    QCOMPARE(device.manufacturer, QString::fromStdString(args.count("driver") ? args.at("driver") : std::string()));
    QCOMPARE(device.path, QString());
    QCOMPARE(device.vendorId, quint16(0));
}

void TestDeviceClassifier::tableOrder()
{
    const QVector<DeviceClassification> table = DeviceClassifier::builtInTable();
    QCOMPARE(table.size(), 14);
    QCOMPARE(table.first().name, QStringLiteral("RTL-SDR (RTL2832U)"));
    QCOMPARE(table.last().name, QStringLiteral("Arduino Uno"));
    // The first matching row wins: a later row for the same identifiers changes nothing.
    QVector<DeviceClassification> extended = table;
    // This added row has the same identifiers as an earlier row but a different category.
    extended.append({0x10C4, 0xEA60, SensorCategory::Thermal, QStringLiteral("Other")});
    USBDeviceDescriptor device;
    device.vendorId = 0x10C4;
    device.productId = 0xEA60;
    QCOMPARE(DeviceClassifier::classify(extended, device), SensorCategory::EMFMeter);
}

QTEST_GUILESS_MAIN(TestDeviceClassifier)
#include "tst_deviceclassifier.moc"
