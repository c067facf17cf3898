/*
 * Runs the real `EMFSerialReader` and `QSerialPort` against a simulated meter program started as a
 * child process on a pseudo-terminal link. Each test starts the meter with options, waits for its
 * `READY` line, then connects the reader and watches its signals through `QSignalSpy`. `init` and
 * `cleanup` give each test a fresh log capture, stop the meter and unset the port environment
 * variable. The meter runs verbose, and its stderr is collected so that poll commands it received
 * can be counted. A few tests check the port candidate rules and the reconnect backoff without a
 * meter.
 */
#include "emf/EMFSerialReader.h"
#include "emf/ReconnectBackoff.h"
#include "tests/support/LogCapture.h"
#include "tools/simmeter/SimulatedMeterConstants.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

using namespace vesk::halvane;

namespace {

// Upper bound, in milliseconds, for every wait on the meter or on the reader's signals.
constexpr int kWaitMs = 10000;

// Seconds on the steady clock, the same scale as `EMFReading::steadyTimeSec`, so reading times can
// be bracketed by the test's own clock.
double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Collects the first argument of each captured emission as an `EMFReading`.
QVector<EMFReading> readingsOf(const QSignalSpy &spy)
{
    QVector<EMFReading> readings;
    for (const auto &arguments : spy)
        readings.append(arguments.at(0).value<EMFReading>());
    return readings;
}

} // namespace

// Drives the real reader and QSerialPort against the simulated meter on a pseudo-terminal.
class TestEMFSerialReader : public QObject
{
    Q_OBJECT

private slots:
    // `VESK_SIMMETER` is the path of the simulated meter program; every test that starts a meter
    // depends on it existing.
    void initTestCase();
    void init();
    void cleanup();

    void meterCandidateRules_data();
    void meterCandidateRules();
    void namedPortIsListedFirst();
    void onlyMeterLikePortsAreCandidates();
    void connectsProbesAndPolls_data();
    void connectsProbesAndPolls();
    void missingVersionReplyTimesOut_data();
    void missingVersionReplyTimesOut();
    void badValuesAreDropped();
    void thresholdModesNearWiring_data();
    void thresholdModesNearWiring();
    void strayByteCostsOneReplyAtMost_data();
    void strayByteCostsOneReplyAtMost();
    void splitVersionReplyIsAwaitedWhole();
    void garbageDoesNotStopTheReader();
    void unpluggedMeterIsReportedOnce_data();
    void unpluggedMeterIsReportedOnce();
    void failuresWithoutADevice();
    void backoffDoublesUpToItsCap_data();
    void backoffDoublesUpToItsCap();
    void restartedMeterIsReachedAgain_data();
    void restartedMeterIsReachedAgain();

private:
    // Starts the simulated meter and returns the path of its terminal.
    QString startMeter(const QStringList &arguments, QString link = QString());
    // Counts poll commands in the meter's verbose log; only valid after `startMeter`.
    int meterPolls() const;
    // Connects and waits for `capabilitiesProbed`, so polling in the caller starts after the
    // version query is settled.
    void connectAndProbe(EMFSerialReader &reader, const QString &path);

    // Holds the link paths of the meters started in one test run.
    QTemporaryDir m_dir;
    std::unique_ptr<LogCapture> m_log;
    // The meter of the current test; replaced by each `startMeter` call.
    std::unique_ptr<QProcess> m_meter;
    // The meter's stderr, which `meterPolls` searches.
    QByteArray m_meterLog;
    // Numbers each new link so that every meter started in a run gets its own path.
    int m_meterCount = 0;
};

void TestEMFSerialReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(QStringLiteral(VESK_SIMMETER)), VESK_SIMMETER);
}

void TestEMFSerialReader::init()
{
    m_log = std::make_unique<LogCapture>();
}

// Terminates the meter, killing it if it has not finished after five seconds. Unsetting the
// variable keeps a port named in one test out of the next test's `enumerateDevices`.
void TestEMFSerialReader::cleanup()
{
    if (m_meter && m_meter->state() != QProcess::NotRunning) {
        m_meter->terminate();
        if (!m_meter->waitForFinished(5000))
            m_meter->kill();
    }
    m_meter.reset();
    m_meterLog.clear();
    m_log.reset();
    qunsetenv(EMFSerialReader::kPortEnvironmentVariable);
}

// Returns the link path once the meter prints a line starting with `READY `, or an empty string on
// failure, which callers check. Passing `link` restarts a meter on a path already used.
QString TestEMFSerialReader::startMeter(const QStringList &arguments, QString link)
{
    if (link.isEmpty())
        link = m_dir.filePath(QStringLiteral("meter-%1").arg(++m_meterCount));
    m_meter = std::make_unique<QProcess>();
    // Stderr is appended whenever the process signals new output, so the log grows as the tests
    // wait.
    connect(m_meter.get(), &QProcess::readyReadStandardError, this,
            [this] { m_meterLog += m_meter->readAllStandardError(); });
    m_meter->start(QStringLiteral(VESK_SIMMETER), QStringList{QStringLiteral("--link"), link, QStringLiteral("--verbose")}
                                                      + arguments);
    if (!m_meter->waitForStarted(kWaitMs))
        return {};
    QByteArray out;
    // Reads stdout until a full line has come or a wait times out, which ends the loop with
    // whatever was read.
    while (!out.contains('\n') && m_meter->waitForReadyRead(kWaitMs))
        out += m_meter->readAllStandardOutput();
    return out.startsWith("READY ") ? link : QString();
}

int TestEMFSerialReader::meterPolls() const
{
    // Depends on `--verbose`, which makes the meter log received bytes as spaced hex.
    return static_cast<int>(m_meterLog.count("3c 47 45 54 45 4d 46 3e 3e")); // "<GETEMF>>"
}

void TestEMFSerialReader::connectAndProbe(EMFSerialReader &reader, const QString &path)
{
    // The spy exists before `connectDevice`, so a probe finishing during the connection is not
    // missed.
    QSignalSpy probed(&reader, &EMFSerialReader::capabilitiesProbed);
    QVERIFY(reader.connectDevice(path, 115200));
    QVERIFY(probed.wait(kWaitMs));
}

// Naming a port through the environment variable puts it first in the list with a description; a
// named path that does not exist is left out.
void TestEMFSerialReader::namedPortIsListedFirst()
{
    const QString path = startMeter({});
    QVERIFY(!path.isEmpty());

    qputenv(EMFSerialReader::kPortEnvironmentVariable, QFile::encodeName(path));
    const QList<EmfPortInfo> ports = EMFSerialReader::enumerateDevices();
    QVERIFY(!ports.isEmpty());
    QCOMPARE(ports.first().portName(), path);
    QVERIFY(!ports.first().description().isEmpty());

    // A name that leads nowhere is not offered.
    const QString missing = m_dir.filePath(QStringLiteral("unplugged"));
    qputenv(EMFSerialReader::kPortEnvironmentVariable, QFile::encodeName(missing));
    for (const EmfPortInfo &port : EMFSerialReader::enumerateDevices())
        QVERIFY(port.portName() != missing);
}

// Rows fix the candidate rules: `GQ` or `EMF` in the description or the manufacturer in any case,
// `CH340`, `USB serial`, or vendor 0x1A86 or 0x10C4; 0 means no vendor ID.
void TestEMFSerialReader::meterCandidateRules_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<bool>("candidate");

    QTest::newRow("GQ in the description") << "GQ EMF-390" << "" << 0 << true;
    QTest::newRow("gq in the manufacturer") << "Serial" << "gq electronics" << 0 << true;
    QTest::newRow("EMF in the description") << "emf meter" << "" << 0 << true;
    QTest::newRow("CH340 adapter") << "USB2.0-Ser! CH340" << "" << 0 << true;
    QTest::newRow("USB serial in any case") << "Usb Serial Port" << "" << 0 << true;
    QTest::newRow("vendor 0x1A86") << "" << "" << 0x1A86 << true;
    QTest::newRow("vendor 0x10C4") << "" << "" << 0x10C4 << true;
    QTest::newRow("built-in serial port") << "ttyS0" << "" << 0 << false;
    QTest::newRow("other USB adapter") << "FT232R USB UART" << "FTDI" << 0x0403 << false;
    QTest::newRow("nothing known") << "" << "" << 0 << false;
}

void TestEMFSerialReader::meterCandidateRules()
{
    QFETCH(QString, description);
    QFETCH(QString, manufacturer);
    QFETCH(int, vendorId);
    QFETCH(bool, candidate);
    QCOMPARE(EmfPortInfo::matchesMeterRules(description, manufacturer, static_cast<quint16>(vendorId)), candidate);
}

// Runs on whatever ports this machine has, so it checks consistency between `isMeterCandidate` and
// `matchesMeterRules` rather than a fixed list.
void TestEMFSerialReader::onlyMeterLikePortsAreCandidates()
{
    // Whatever this machine has: a port listed only because nothing looks like a meter is
    // no candidate, so the window never writes to it on its own.
    const QList<EmfPortInfo> ports = EMFSerialReader::enumerateDevices();
    // This log line marks the fallback in which every serial port is listed because none matched
    // the rules.
    const bool fallback =
        m_log->contains(QtInfoMsg, QStringLiteral("EMFSerialReader: We found no GQ-specific devices, listing all serial ports"));
    for (const EmfPortInfo &port : ports) {
        // A port without a vendor ID is checked as vendor 0, as in the rules table.
        const quint16 vendor = port.hasVendorIdentifier() ? port.vendorIdentifier() : 0;
        QCOMPARE(port.isMeterCandidate(), EmfPortInfo::matchesMeterRules(port.description(), port.manufacturer(), vendor));
        if (fallback)
            QVERIFY(!port.isMeterCandidate());
    }

    // A port named for the meter is one, although nothing in its name says so; the ports
    // listed after it for want of a GQ-like one are not.
    const QString path = startMeter({});
    QVERIFY(!path.isEmpty());
    qputenv(EMFSerialReader::kPortEnvironmentVariable, QFile::encodeName(path));
    const QList<EmfPortInfo> withNamed = EMFSerialReader::enumerateDevices();
    // The named port is added in front, and the others keep their order and candidate flags,
    // compared one place further down.
    QCOMPARE(withNamed.size(), ports.size() + 1);
    QCOMPARE(withNamed.first().portName(), path);
    QVERIFY(withNamed.first().isMeterCandidate());
    for (qsizetype i = 1; i < withNamed.size(); ++i)
        QCOMPARE(withNamed[i].isMeterCandidate(), ports[i - 1].isMeterCandidate());
}

void TestEMFSerialReader::connectsProbesAndPolls_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("4-byte float replies") << QStringLiteral("binary");
    QTest::newRow("text replies") << QStringLiteral("text");
}

// The meter sends the four listed values and then a steady, noiseless 2.0, which gives the
// expected sequence 4, 5, 5.5, 3.5, 2, 2.
void TestEMFSerialReader::connectsProbesAndPolls()
{
    QFETCH(QString, format);
    const QString path = startMeter({QStringLiteral("--format"), format, QStringLiteral("--values"),
                                     QStringLiteral("4.0,5.0,5.5,3.5"), QStringLiteral("--background"),
                                     QStringLiteral("2.0"), QStringLiteral("--noise"), QStringLiteral("0")});
    QVERIFY(!path.isEmpty());

    // Found and opened the way the window does it.
    qputenv(EMFSerialReader::kPortEnvironmentVariable, QFile::encodeName(path));
    // `value(0)` yields an empty port info on an empty list, so a missing port fails the
    // comparison instead of crashing.
    const QString portName = EMFSerialReader::enumerateDevices().value(0).portName();
    QCOMPARE(portName, path);

    EMFSerialReader reader;
    QSignalSpy connection(&reader, &EMFSerialReader::connectionStateChanged);
    QSignalSpy probed(&reader, &EMFSerialReader::capabilitiesProbed);
    QSignalSpy readings(&reader, &EMFSerialReader::readingReceived);
    QSignalSpy spikes(&reader, &EMFSerialReader::spikeDetected);
    QSignalSpy errors(&reader, &EMFSerialReader::errorOccurred);

    const double connectedAt = steadyNow();
    QVERIFY(reader.connectDevice(portName, 115200));
    QVERIFY(reader.isConnected());
    // The connected state is signalled before `connectDevice` returns, so no wait is needed here.
    QCOMPARE(connection.count(), 1);
    QCOMPARE(connection.at(0).at(0).toBool(), true);

    QVERIFY(probed.wait(kWaitMs));
    const auto caps = probed.at(0).at(0).value<EmfCapabilities>();
    QVERIFY(caps.probed);
    QCOMPARE(caps.firmwareVersion, QString::fromLatin1(sim::kDefaultVersionText));
    QCOMPARE(caps.portName, path);
    // Polling runs every 100 ms unless `setPollingInterval` is called, and capabilities report it.
    QCOMPARE(caps.pollingIntervalMs, 100);
    QVERIFY(caps.hasMagneticField && !caps.hasElectricField && !caps.hasRfPower);
    // Connecting and probing send only the version query, so no poll has reached the meter yet.
    QCOMPARE(meterPolls(), 0); // polling waits for startReading

    reader.startReading();
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 8, kWaitMs);
    const double lastSeen = steadyNow();

    const QVector<EMFReading> got = readingsOf(readings);
    const QVector<double> expected{4.0, 5.0, 5.5, 3.5, 2.0, 2.0};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(got[i].emfMilligauss, expected[i]);
        // The default rule flags 5.5 but not 5.0, so exactly one reading of the sequence is a
        // spike.
        QCOMPARE(got[i].isSpike, i == 2); // 5.0 equals the threshold: not a spike
    }
    for (int i = 0; i < got.size(); ++i) {
        // The capabilities report only a magnetic field, so the electric and RF fields of every
        // reading are NaN.
        QVERIFY(std::isnan(got[i].efVm) && std::isnan(got[i].rfMwCm2));
        QVERIFY(got[i].steadyTimeSec >= connectedAt && got[i].steadyTimeSec <= lastSeen);
        if (i > 0)
            QVERIFY(got[i].timestamp >= got[i - 1].timestamp);
    }
    // One reading per poll tick: eight cannot come faster than seven intervals allow.
    QVERIFY2(got[7].timestamp - got[0].timestamp >= 0.5 * 7 * 0.1,
             qPrintable(QString::number(got[7].timestamp - got[0].timestamp)));

    QCOMPARE(spikes.count(), 1);
    QCOMPARE(spikes.at(0).at(0).value<EMFReading>().emfMilligauss, 5.5);
    // `lastReading` must match the last reading emitted, which the spy holds in order.
    QCOMPARE(reader.lastReading().emfMilligauss, readingsOf(readings).last().emfMilligauss);
    QVERIFY(errors.isEmpty());

    reader.disconnectDevice();
    QVERIFY(!reader.isConnected());
    QCOMPARE(connection.last().at(0).toBool(), false);
    QVERIFY(m_log->contains(QtInfoMsg, QStringLiteral("EMFSerialReader: We connected to %1 at 115200 baud").arg(path)));
}

void TestEMFSerialReader::missingVersionReplyTimesOut_data()
{
    QTest::addColumn<QString>("versionReply");
    QTest::newRow("no reply") << QStringLiteral("none");
    QTest::newRow("white space only") << QStringLiteral("blank");
}

// The meter either never answers the version query or answers with white space only. In both cases
// the reader logs the timeout, emits no probe signal and leaves the capabilities unprobed.
void TestEMFSerialReader::missingVersionReplyTimesOut()
{
    QFETCH(QString, versionReply);
    const QString path = startMeter({QStringLiteral("--version-reply"), versionReply, QStringLiteral("--values"),
                                     QStringLiteral("7.0")});
    QVERIFY(!path.isEmpty());

    EMFSerialReader reader;
    QSignalSpy probed(&reader, &EMFSerialReader::capabilitiesProbed);
    QSignalSpy readings(&reader, &EMFSerialReader::readingReceived);
    QVERIFY(reader.connectDevice(path, 115200));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->contains(QtInfoMsg, QStringLiteral("EMFSerialReader: No firmware version reply; proceeding without it")),
        kWaitMs);
    QCOMPARE(probed.count(), 0);
    QVERIFY(!reader.capabilities().probed);
    QVERIFY(reader.capabilities().firmwareVersion.isEmpty());

    // The timeout threw away what the version query left behind: readings come clean.
    reader.startReading();
    QTRY_VERIFY_WITH_TIMEOUT(!readings.isEmpty(), kWaitMs);
    // The first reading is exactly 7.0, so nothing the version query left in the buffer was taken
    // for part of a group.
    QCOMPARE(readingsOf(readings).first().emfMilligauss, 7.0);
}

// The first five values break the parser's range or finiteness rules, so 6.5 is the first reading;
// six or more polls show each rejected reply still cost one poll.
void TestEMFSerialReader::badValuesAreDropped()
{
    const QString path = startMeter({QStringLiteral("--values"), QStringLiteral("nan,-1,2048,inf,2000,6.5")});
    QVERIFY(!path.isEmpty());

    EMFSerialReader reader;
    QSignalSpy readings(&reader, &EMFSerialReader::readingReceived);
    connectAndProbe(reader, path);
    // 20 ms polls make the run short; set after probing and before reading starts.
    reader.setPollingInterval(20);
    reader.startReading();
    QTRY_VERIFY_WITH_TIMEOUT(!readings.isEmpty(), kWaitMs);
    QCOMPARE(readingsOf(readings).first().emfMilligauss, 6.5);
    QVERIFY(meterPolls() >= 6);
}

// The meter reads a steady 6 mG, with a 15 mG reading every 7th poll. Above the baseline, 15 rises
// 9 over 6: a spike at 5 but not at 12. The steady 6 never rises at all.
void TestEMFSerialReader::thresholdModesNearWiring_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<bool>("steadySpikes"); // the steady 6 mG readings count as spikes
    QTest::addColumn<bool>("riseSpikes");   // the 15 mG readings count as spikes

    // Near wiring the meter reads a steady 6 mG; every 7th poll it reads 15 mG.
    QTest::newRow("absolute 5 mG: every reading") << int(EMFThresholdMode::Absolute) << 5.0 << true << true;
    QTest::newRow("absolute 20 mG: none") << int(EMFThresholdMode::Absolute) << 20.0 << false << false;
    QTest::newRow("above baseline 5 mG: the rises") << int(EMFThresholdMode::AboveBaseline) << 5.0 << false
                                                    << true;
    QTest::newRow("above baseline 12 mG: none") << int(EMFThresholdMode::AboveBaseline) << 12.0 << false << false;
}

void TestEMFSerialReader::thresholdModesNearWiring()
{
    QFETCH(int, mode);
    QFETCH(double, threshold);
    QFETCH(bool, steadySpikes);
    QFETCH(bool, riseSpikes);
    const QString path = startMeter({QStringLiteral("--background"), QStringLiteral("6.0"), QStringLiteral("--noise"),
                                     QStringLiteral("0"), QStringLiteral("--spike-every"), QStringLiteral("7"),
                                     QStringLiteral("--spike-value"), QStringLiteral("15.0")});
    QVERIFY(!path.isEmpty());

    EMFSerialReader reader;
    EMFSpikeRule rule;
    rule.mode = EMFThresholdMode(mode);
    rule.thresholdMilligauss = threshold;
    reader.setSpikeRule(rule);
    // The getters must reflect the rule just set.
    QCOMPARE(reader.thresholdMode(), rule.mode);
    QCOMPARE(reader.spikeThreshold(), threshold);
    QSignalSpy readings(&reader, &EMFSerialReader::readingReceived);
    QSignalSpy spikes(&reader, &EMFSerialReader::spikeDetected);
    connectAndProbe(reader, path);
    reader.setPollingInterval(20);
    reader.startReading();
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 30, kWaitMs);
    // Stops polling so the readings and spikes compared below do not change while the loop runs.
    reader.stopReading();

    int rises = 0;
    int flagged = 0;
    const QVector<EMFReading> got = readingsOf(readings);
    for (int i = 0; i < got.size(); ++i) {
        const bool rise = got[i].emfMilligauss == 15.0;
        QVERIFY2(rise || got[i].emfMilligauss == 6.0, qPrintable(QString::number(got[i].emfMilligauss)));
        rises += rise ? 1 : 0;
        // Against the room's baseline, the first second's readings have none to be judged by.
        const bool judged = rule.mode == EMFThresholdMode::Absolute || i >= int(EMFSpikeRule::kMinBaselineReadings);
        QCOMPARE(got[i].isSpike, judged && (rise ? riseSpikes : steadySpikes));
        flagged += got[i].isSpike ? 1 : 0;
    }
    // Makes sure some rises were seen, so the `riseSpikes` column was actually checked.
    QVERIFY(rises >= 3);
    // `spikeDetected` must fire for exactly the readings flagged as spikes.
    QCOMPARE(spikes.count(), flagged);
}

void TestEMFSerialReader::strayByteCostsOneReplyAtMost_data()
{
    QTest::addColumn<QString>("fault");
    // A zero byte before the first reply: that reply is dropped.
    QTest::newRow("stray byte before a reply") << QStringLiteral("misaligned");
    // A byte after the first reply: dropped at the next poll, never read as ~190 mG.
    QTest::newRow("stray byte after a reply") << QStringLiteral("stray-byte");
}

// The meter sends a steady 1.1 mG below the spike threshold, so any other value or any spike would
// come from a shifted group.
void TestEMFSerialReader::strayByteCostsOneReplyAtMost()
{
    QFETCH(QString, fault);
    const QString path = startMeter({QStringLiteral("--fault"), fault, QStringLiteral("--background"),
                                     QStringLiteral("1.1"), QStringLiteral("--noise"), QStringLiteral("0")});
    QVERIFY(!path.isEmpty());

    EMFSerialReader reader;
    QSignalSpy readings(&reader, &EMFSerialReader::readingReceived);
    QSignalSpy spikes(&reader, &EMFSerialReader::spikeDetected);
    connectAndProbe(reader, path);
    reader.setPollingInterval(20);
    reader.startReading();
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 8, kWaitMs);
    reader.stopReading();

    // Every reading is the meter's value: the stray byte shifted nothing after its reply.
    for (const EMFReading &reading : readingsOf(readings))
        QCOMPARE(reading.emfMilligauss, double(1.1f));
    QVERIFY(spikes.isEmpty());
}

// Reading starts right after `connectDevice`, before the probe finishes. The version must still be
// taken whole once, and the first reading must be the meter's 4.0 followed only by 2.0.
void TestEMFSerialReader::splitVersionReplyIsAwaitedWhole()
{
    const QString path = startMeter({QStringLiteral("--version-reply"), QStringLiteral("split"), QStringLiteral("--values"),
                                     QStringLiteral("4.0"), QStringLiteral("--background"), QStringLiteral("2.0"),
                                     QStringLiteral("--noise"), QStringLiteral("0")});
    QVERIFY(!path.isEmpty());

    // Polling starts at once, as the window does it: the version's tail must not be taken
    // for readings, nor a poll sent into the middle of the version reply.
    EMFSerialReader reader;
    QSignalSpy probed(&reader, &EMFSerialReader::capabilitiesProbed);
    QSignalSpy readings(&reader, &EMFSerialReader::readingReceived);
    QVERIFY(reader.connectDevice(path, 115200));
    reader.setPollingInterval(20);
    reader.startReading();
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 3, kWaitMs);

    QCOMPARE(probed.count(), 1);
    QCOMPARE(probed.at(0).at(0).value<EmfCapabilities>().firmwareVersion, QString::fromLatin1(sim::kDefaultVersionText));
    const QVector<EMFReading> got = readingsOf(readings);
    QCOMPARE(got.first().emfMilligauss, 4.0);
    for (int i = 1; i < got.size(); ++i)
        QCOMPARE(got[i].emfMilligauss, 2.0);
}

// 10 ms polls bring 150 polls quickly. Three unreadable replies in a row are enough to distrust
// the meter, so it is reported early and then never again.
void TestEMFSerialReader::garbageDoesNotStopTheReader()
{
    // Replies of 1 to 24 random bytes: the reader keeps the connection, says once that it
    // cannot read the meter, and invents no readings and no spikes from the noise.
    const QString path = startMeter({QStringLiteral("--fault"), QStringLiteral("garbage")});
    QVERIFY(!path.isEmpty());

    EMFSerialReader reader;
    QSignalSpy readings(&reader, &EMFSerialReader::readingReceived);
    QSignalSpy spikes(&reader, &EMFSerialReader::spikeDetected);
    QSignalSpy errors(&reader, &EMFSerialReader::errorOccurred);
    int readingsBeforeReport = -1;
    // Records how many readings had come when the error was reported, so the later check can show
    // none came after it.
    connect(&reader, &EMFSerialReader::errorOccurred, this, [&] { readingsBeforeReport = int(readings.count()); });
    connectAndProbe(reader, path);
    reader.setPollingInterval(10);
    reader.startReading();
    QTRY_VERIFY_WITH_TIMEOUT(meterPolls() >= 150, kWaitMs);
    reader.stopReading();

    QVERIFY(reader.isConnected());
    QVERIFY(!reader.isMeterTrusted());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("The EMF meter is sending data we cannot read"));
    QCOMPARE(readings.count(), readingsBeforeReport); // nothing once the meter is distrusted
    // At most one chance reading may slip through before the meter is distrusted.
    QVERIFY2(readings.count() <= 1, qPrintable(QString::number(readings.count())));
    QVERIFY(spikes.isEmpty());
}

// `kill` ends the meter process at once and `vanish-after` makes it go after five polls. `signal`
// sends it SIGUSR1 to make it go away. The last row checks that loss is noticed without polling.
void TestEMFSerialReader::unpluggedMeterIsReportedOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("polling");
    QTest::newRow("meter process killed") << QStringLiteral("kill") << true;
    QTest::newRow("meter gone after five polls") << QStringLiteral("vanish-after") << true;
    QTest::newRow("meter told to vanish") << QStringLiteral("signal") << true;
    QTest::newRow("meter killed while not polled") << QStringLiteral("kill") << false;
}

void TestEMFSerialReader::unpluggedMeterIsReportedOnce()
{
    QFETCH(QString, how);
    QFETCH(bool, polling);
    QStringList arguments;
    if (how == QLatin1String("vanish-after"))
        arguments << QStringLiteral("--vanish-after") << QStringLiteral("5");
    const QString path = startMeter(arguments);
    QVERIFY(!path.isEmpty());

    EMFSerialReader reader;
    QSignalSpy readings(&reader, &EMFSerialReader::readingReceived);
    QSignalSpy errors(&reader, &EMFSerialReader::errorOccurred);
    QSignalSpy connection(&reader, &EMFSerialReader::connectionStateChanged);
    QSignalSpy lost(&reader, &EMFSerialReader::meterLost);
    connectAndProbe(reader, path);
    if (polling) {
        reader.startReading();
        QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 2, kWaitMs);
        QVERIFY(reader.isReading());
    }

    if (how == QLatin1String("kill"))
        m_meter->kill();
    else if (how == QLatin1String("signal"))
        ::kill(static_cast<pid_t>(m_meter->processId()), SIGUSR1);

    // Loss must be reported once: one error, one `meterLost` with path and message, polling
    // stopped, and one change to disconnected.
    QTRY_VERIFY_WITH_TIMEOUT(!reader.isConnected(), kWaitMs);
    QCOMPARE(errors.count(), 1);
    // Said in plain words, not in the system call's ("Inappropriate ioctl for device").
    const QString gone =
        QStringLiteral("The EMF meter on %1 went away (unplugged, switched off, or its connection ended).").arg(path);
    QCOMPARE(errors.at(0).at(0).toString(), gone);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).toString(), path);
    QCOMPARE(lost.at(0).at(1).toString(), gone);
    QVERIFY(!reader.isReading());
    // Connected once, gone once.
    QCOMPARE(connection.count(), 2);
    QCOMPARE(connection.at(0).at(0).toBool(), true);
    QCOMPARE(connection.at(1).at(0).toBool(), false);

    // The event loop goes on quietly: no second report; the port is tried again meanwhile.
    QVERIFY(reader.isReconnecting());
    const int readingsBefore = readings.count();
    QTest::qWait(500);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(connection.count(), 2);
    QVERIFY(!reader.isConnected());
    QCOMPARE(readings.count(), readingsBefore);
    // Disconnect gives up the tries.
    reader.disconnectDevice();
    QVERIFY(!reader.isReconnecting());
}

// Without a device: a failed connect returns false, reports an error and starts no retries.
// `startReading` reports its own error, and `disconnectDevice` still signals the disconnected
// state.
void TestEMFSerialReader::failuresWithoutADevice()
{
    EMFSerialReader reader;
    QSignalSpy errors(&reader, &EMFSerialReader::errorOccurred);
    QSignalSpy connection(&reader, &EMFSerialReader::connectionStateChanged);

    const QString missing = m_dir.filePath(QStringLiteral("no-such-port"));
    QVERIFY(!reader.connectDevice(missing, 115200));
    QVERIFY(!reader.isConnected());
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.last().at(0).toString(),
             QStringLiteral("There is no EMF meter on %1: it is unplugged, switched off or the port name is wrong.")
                 .arg(missing));
    QVERIFY(!reader.isReconnecting()); // a port that never opened is not tried again by itself
    QCOMPARE(connection.count(), 0);

    errors.clear();
    reader.startReading();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("We cannot start reading without a connected device"));

    reader.disconnectDevice(); // on a closed port it still tells
    QCOMPARE(connection.count(), 1);
    QCOMPARE(connection.at(0).at(0).toBool(), false);
}

// Each delay doubles from 1000 ms: 1000, 2000, 4000, 8000, 16000, then 32000 is capped to 30000
// and stays there.
void TestEMFSerialReader::backoffDoublesUpToItsCap_data()
{
    QTest::addColumn<int>("tries");
    QTest::addColumn<QList<int>>("delaysMs");
    QTest::newRow("first tries double") << 4 << QList<int>{1000, 2000, 4000, 8000};
    QTest::newRow("capped at 30 s") << 8 << QList<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
}

void TestEMFSerialReader::backoffDoublesUpToItsCap()
{
    QFETCH(int, tries);
    QFETCH(QList<int>, delaysMs);
    ReconnectBackoff backoff;
    QList<int> delays;
    for (int i = 0; i < tries; ++i)
        delays << backoff.nextDelayMs();
    QCOMPARE(delays, delaysMs);
    backoff.reset();
    // `reset` starts the sequence over at the first delay.
    QCOMPARE(backoff.nextDelayMs(), ReconnectBackoff::kFirstDelayMs);
}

void TestEMFSerialReader::restartedMeterIsReachedAgain_data()
{
    // With 3500 ms away, the reader has made several retries (1, 2 and 4 s apart) before the meter
    // returns.
    QTest::addColumn<int>("awayMs"); // how long the meter stays away
    QTest::newRow("back at once") << 0;
    QTest::newRow("back after a few tries") << 3500;
}

// The meter's program killed and started again on the same port: the reader finds it by
// itself, polls it again, and says both.
void TestEMFSerialReader::restartedMeterIsReachedAgain()
{
    QFETCH(int, awayMs);
    const QString path = startMeter({});
    QVERIFY(!path.isEmpty());
    EMFSerialReader reader;
    QSignalSpy readings(&reader, &EMFSerialReader::readingReceived);
    QSignalSpy connection(&reader, &EMFSerialReader::connectionStateChanged);
    QSignalSpy lost(&reader, &EMFSerialReader::meterLost);
    QSignalSpy back(&reader, &EMFSerialReader::meterBack);
    connectAndProbe(reader, path);
    reader.startReading();
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= 2, kWaitMs);

    m_meter->kill();
    // Waits for the process to end so the link is gone before the loss is awaited.
    m_meter->waitForFinished(kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kWaitMs);
    QVERIFY(back.isEmpty());
    if (awayMs > 0)
        QTest::qWait(awayMs);
    // The new meter is started on the same link path, so the reader's retries can find it there.
    QVERIFY(!startMeter({}, path).isEmpty());

    // Allows for one longest backoff delay plus the usual margin before the reader must have found
    // the meter again.
    QVERIFY(back.wait(ReconnectBackoff::kMaxDelayMs + kWaitMs));
    QCOMPARE(back.count(), 1);
    QCOMPARE(back.first().first().toString(), path);
    QVERIFY(reader.isConnected());
    QVERIFY(!reader.isReconnecting());
    // Polled again, as before the loss.
    const int before = readings.count();
    QTRY_VERIFY_WITH_TIMEOUT(readings.count() >= before + 2, kWaitMs);
    // Polling resumes by itself after reconnecting; the test does not call `startReading` again.
    QVERIFY(reader.isReading());
    QCOMPARE(lost.count(), 1);
    // Three state changes: connected, lost, connected again.
    QCOMPARE(connection.count(), 3);
    QCOMPARE(connection.last().first().toBool(), true);
}

QTEST_GUILESS_MAIN(TestEMFSerialReader)
#include "tst_emfserialreader.moc"
