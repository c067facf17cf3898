/*
 * Drives SweepEngine against the simulated SoapySDR receiver, whose behaviour each test picks
 * through the argument string given to simDevice or enumerateSim, and checks enumeration, the
 * order of open and close signals, capability probing, gain handling, open and stream failures,
 * and how the profile's sample rate reaches the receiver. LogCapture collects the engine's log
 * output, so tests compare exact message texts and levels. The helpers in the anonymous namespace
 * open the receiver a second time through SoapySDR to read back what the engine really set,
 * instead of trusting the engine's own getters. Each slot builds its own engine, so no state
 * carries between tests or rows.
 */
#include "tests/support/LogCapture.h"
#include "SimReceiver.h"

#include "sdr/SweepEngine.h"
#include "tools/simsdr/SimIdentity.h"

#include <QSignalSpy>
#include <QtTest>

#include <SoapySDR/Constants.h>
#include <SoapySDR/Device.hpp>

#include <cmath>

using namespace vesk::halvane;
namespace sim = vesk::halvane::simsdr::identity;

namespace {

// The simulator's identity strings, converted once so they compare directly with the engine's
// QString fields.
const QString kSimLabel = QString::fromUtf8(sim::kLabel);
const QString kSimDriver = QString::fromUtf8(sim::kDriverKey);
const QString kSimTuner = QString::fromUtf8(sim::kTunerName);

// Serials are numbered from 1: a single simulated device is simSerial(1), and three devices are
// simSerial(1) to simSerial(3).
QString simSerial(long index)
{
    return QString::fromStdString(sim::serial(index));
}

// What the receiver itself reports: Device::make hands back the engine's cached instance
// for the same arguments, so this reads the state the engine left behind.
struct DeviceGain
{
    // Filled from getGainMode and getGain on RX channel 0.
    bool automatic = false;
    double gainDb = 0.0;
};

// Pairs make with unmake around a single getSampleRate on RX channel 0, so the test reads the rate
// the receiver actually took rather than the rate the profile asked for.
double readDeviceRate(const SdrDeviceInfo &info)
{
    SoapySDR::Device *device = SoapySDR::Device::make(info.args);
    const double rate = device->getSampleRate(SOAPY_SDR_RX, 0);
    SoapySDR::Device::unmake(device);
    return rate;
}

// Starts from the FM broadcast profile and changes only the rate, so rows differ in nothing but
// the rate they request.
SweepProfile profileAtRate(double samplesPerSecond)
{
    SweepProfile profile = SweepProfile::createFMBroadcast();
    profile.setSdrSampleRate(samplesPerSecond);
    return profile;
}

// Same make and unmake pattern as readDeviceRate, reading whether gain is automatic and the gain
// in dB.
DeviceGain readDeviceGain(const SdrDeviceInfo &info)
{
    SoapySDR::Device *device = SoapySDR::Device::make(info.args);
    DeviceGain gain{device->getGainMode(SOAPY_SDR_RX, 0), device->getGain(SOAPY_SDR_RX, 0)};
    SoapySDR::Device::unmake(device);
    return gain;
}

} // namespace

// Each private slot is a Qt Test case; a slot ending in _data supplies the rows for the slot of
// the same name.
class TestSweepDevice : public QObject
{
    Q_OBJECT

private slots:
    void enumeration_data();
    void enumeration();
    void enumerationLogsEveryDevice();
    void openCloseAndReopenSignalOrder();
    void capabilities_data();
    void capabilities();
    void failingProbeLeavesDeviceOpen_data();
    void failingProbeLeavesDeviceOpen();
    void gainMode_data();
    void gainMode();
    void openFailures_data();
    void openFailures();
    void streamActivationFailure();
    void profileRateReachesTheReceiver_data();
    void profileRateReachesTheReceiver();
    void rateChangeWhileSweepingKeepsStreaming();
};

// Covers the name fallback chain: the label is used when present, even when it is empty; otherwise
// the product, which the simulator sets to the same text as the label; otherwise the fixed text
// "Unknown SDR Device".
void TestSweepDevice::enumeration_data()
{
    QTest::addColumn<QByteArray>("simArgs");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("serials");

    const QStringList first{simSerial(1)};
    QTest::newRow("default") << QByteArray() << QStringList{kSimLabel} << first;
    QTest::newRow("label present but empty") << QByteArray("label=") << QStringList{""} << first;
    QTest::newRow("product only") << QByteArray("no_label=1") << QStringList{kSimLabel} << first;
    QTest::newRow("neither label nor product") << QByteArray("no_label=1,no_product=1")
                                               << QStringList{"Unknown SDR Device"} << first;
    QTest::newRow("three devices in order")
        << QByteArray("devices=3,label=Box")
        << QStringList{"Box", "Box", "Box"}
        << QStringList{simSerial(1), simSerial(2), simSerial(3)};
}

// The serial must also be in the args map, because those args are what openDevice and the
// read-back helpers pass to SoapySDR to reach the same receiver.
void TestSweepDevice::enumeration()
{
    QFETCH(QByteArray, simArgs);
    QFETCH(QStringList, names);
    QFETCH(QStringList, serials);

    const QList<SdrDeviceInfo> devices = enumerateSim(simArgs);
    QCOMPARE(devices.size(), names.size());
    for (int i = 0; i < devices.size(); ++i) {
        QCOMPARE(devices[i].name, names[i]);
        QCOMPARE(devices[i].driver, kSimDriver);
        QCOMPARE(devices[i].serial, serials[i]);
        QCOMPARE(QString::fromStdString(devices[i].args.at("serial")), serials[i]);
    }
}

// The count line is logged even when nothing is found, and each device gets its own line carrying
// label, driver and serial.
void TestSweepDevice::enumerationLogsEveryDevice()
{
    LogCapture log;
    enumerateSim("devices=2");
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: We found 2 SoapySDR device(s)"));
    for (long index : {1, 2})
        QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SweepEngine: We discovered device: %1 driver: %2 serial: %3")
                                            .arg(kSimLabel, kSimDriver, simSerial(index))));

    log.clear();
    QVERIFY(enumerateSim("devices=0").isEmpty());
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: We found 0 SoapySDR device(s)"));
}

void TestSweepDevice::openCloseAndReopenSignalOrder()
{
    LogCapture log;
    QStringList events; // outlives the engine, whose destructor reports the close
    SweepEngine engine;
    connect(&engine, &SweepEngine::deviceStateChanged, this,
            [&](bool open) { events << (open ? "open" : "closed"); });
    connect(&engine, &SweepEngine::capabilitiesProbed, this,
            [&](const SdrCapabilities &caps) { events << (caps.valid ? "caps" : "caps-invalid"); });

    const SdrDeviceInfo info = simDevice();
    QVERIFY(engine.openDevice(info));
    // Within one open, the state change comes before the capabilities signal.
    QCOMPARE(events, (QStringList{"open", "caps"}));
    QVERIFY(engine.isDeviceOpen());
    QCOMPARE(engine.currentDeviceInfo().serial, simSerial(1));
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: We enabled automatic gain control"));
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: We successfully opened device: " + kSimLabel));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("SweepEngine: Tuner %1 range 24 - 1766 MHz").arg(kSimTuner)));

    // Opening again closes the first receiver, with its own state change, without blocking.
    events.clear();
    log.clear();
    QVERIFY(engine.openDevice(info));
    // Reopening emits "closed" for the old receiver before "open" and "caps" for the new one, so a
    // listener never sees two opens without a close between them.
    QCOMPARE(events, (QStringList{"closed", "open", "caps"}));
    // The closing notice has to be the first line logged, before any message about the new device.
    QCOMPARE(log.texts().first(),
             QStringLiteral("SweepEngine: We are closing existing device before opening new one"));
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: We closed the RX stream"));
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: We released the SoapySDR device"));

    events.clear();
    log.clear();
    engine.closeDevice();
    QCOMPARE(events, QStringList{"closed"});
    QVERIFY(!engine.isDeviceOpen());
    QVERIFY(!engine.capabilities().valid);
    QCOMPARE(engine.capabilities().maxFrequencyHz, 0.0);
    QCOMPARE(engine.currentDeviceInfo().serial, simSerial(1)); // kept on close
    QCOMPARE(log.texts(), (QStringList{"SweepEngine: We closed the RX stream",
                                       "SweepEngine: We released the SoapySDR device"}));

    // Closing with nothing open still reports the state.
    events.clear();
    log.clear();
    // A second close still emits the state signal, but with no stream or device left it logs
    // nothing.
    engine.closeDevice();
    QCOMPARE(events, QStringList{"closed"});
    QVERIFY(log.texts().isEmpty());
}

// The minimum and maximum are the extremes over all ranges, whatever their order and even with a
// gap between them. For example, 500e6:900e6|50e6:100e6 gives 50 to 900 MHz. With no ranges both
// are 0, yet the capabilities still count as valid.
void TestSweepDevice::capabilities_data()
{
    QTest::addColumn<QByteArray>("simArgs");
    QTest::addColumn<QString>("tuner");
    QTest::addColumn<double>("minHz");
    QTest::addColumn<double>("maxHz");

    QTest::newRow("one range") << QByteArray() << kSimTuner << 24e6 << 1766e6;
    QTest::newRow("two ranges with a gap")
        << QByteArray("freq_ranges=24e6:1100e6|1200e6:1766e6") << kSimTuner << 24e6
        << 1766e6;
    QTest::newRow("ranges out of order")
        << QByteArray("freq_ranges=500e6:900e6|50e6:100e6") << kSimTuner << 50e6
        << 900e6;
    QTest::newRow("no tuner key") << QByteArray("no_tuner=1") << "" << 24e6 << 1766e6;
    QTest::newRow("no frequency ranges") << QByteArray("freq_ranges=") << kSimTuner
                                         << 0.0 << 0.0;
}

// The sample rate, gain, gain element and antenna values are fixed by the simulator and are the
// same for every row. Only the tuner name and the frequency span vary.
void TestSweepDevice::capabilities()
{
    QFETCH(QByteArray, simArgs);
    QFETCH(QString, tuner);
    QFETCH(double, minHz);
    QFETCH(double, maxHz);

    SweepEngine engine;
    QSignalSpy probed(&engine, &SweepEngine::capabilitiesProbed);
    QVERIFY(engine.openDevice(simDevice(simArgs)));
    QCOMPARE(probed.size(), 1);

    const SdrCapabilities caps = engine.capabilities();
    QVERIFY(caps.valid);
    QCOMPARE(caps.driverKey, kSimDriver);
    QVERIFY(!caps.hardwareKey.isEmpty());
    QCOMPARE(caps.tunerName, tuner);
    QCOMPARE(caps.minFrequencyHz, minHz);
    QCOMPARE(caps.maxFrequencyHz, maxHz);
    QCOMPARE(caps.minSampleRate, 225e3);
    QCOMPARE(caps.maxSampleRate, 3.2e6);
    QCOMPARE(caps.minGainDb, 0.0);
    QCOMPARE(caps.maxGainDb, 49.6);
    QCOMPARE(caps.gainElements, QStringList{"TUNER"});
    QCOMPARE(caps.antennas, QStringList{"RX"});
    QVERIFY(caps.hasAutoGain);

    // The signal carries the same capabilities that the accessor returns afterwards.
    const auto signalled = probed.first().first().value<SdrCapabilities>();
    QCOMPARE(signalled.tunerName, caps.tunerName);
    QCOMPARE(signalled.maxFrequencyHz, caps.maxFrequencyHz);
}

// Each row makes one probe call fail. The two flags show what had already been read by then: the
// frequency range survives only failures after getFrequencyRange, and the antennas survive only a
// failing hasGainMode.
void TestSweepDevice::failingProbeLeavesDeviceOpen_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<bool>("hasFrequencyRange");
    QTest::addColumn<bool>("hasAntennas");

    QTest::newRow("getHardwareInfo") << QByteArray("getHardwareInfo") << false << false;
    QTest::newRow("getFrequencyRange") << QByteArray("getFrequencyRange") << false << false;
    QTest::newRow("getSampleRateRange") << QByteArray("getSampleRateRange") << true << false;
    QTest::newRow("getGainRange") << QByteArray("getGainRange") << true << false;
    QTest::newRow("listGains") << QByteArray("listGains") << true << false;
    QTest::newRow("listAntennas") << QByteArray("listAntennas") << true << false;
    QTest::newRow("hasGainMode") << QByteArray("hasGainMode") << true << true;
}

// A failed probe logs a warning and marks the capabilities invalid, but it is not an error: the
// device stays open, errorOccurred stays silent, and the tuner line is never logged.
void TestSweepDevice::failingProbeLeavesDeviceOpen()
{
    QFETCH(QByteArray, call);
    QFETCH(bool, hasFrequencyRange);
    QFETCH(bool, hasAntennas);

    LogCapture log;
    SweepEngine engine;
    QSignalSpy probed(&engine, &SweepEngine::capabilitiesProbed);
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);
    engine.setProfile(SweepProfile::createGhostSweep());
    QVERIFY(engine.openDevice(simDevice("fail_probe=" + call)));

    QVERIFY(engine.isDeviceOpen());
    const SdrCapabilities caps = engine.capabilities();
    QVERIFY(!caps.valid);
    QCOMPARE(caps.driverKey, kSimDriver); // what was read before the failure stays
    QCOMPARE(caps.maxFrequencyHz, hasFrequencyRange ? 1766e6 : 0.0);
    QCOMPARE(caps.antennas.isEmpty(), !hasAntennas);
    QCOMPARE(probed.size(), 1);
    QVERIFY(!probed.first().first().value<SdrCapabilities>().valid);
    QVERIFY(log.containsPrefix(QtWarningMsg,
                               "SweepEngine: We could not fully probe device capabilities: "));
    QVERIFY(!log.containsPrefix(QtInfoMsg, "SweepEngine: Tuner "));
    // Without a trusted range nothing is clipped.
    QCOMPARE(engine.steps().size(), 16996);
    QCOMPARE(errors.size(), 0);
}

// Zero gain, including negative zero, selects automatic gain. Any other value sets manual gain,
// and the log line carries that value.
void TestSweepDevice::gainMode_data()
{
    QTest::addColumn<double>("gainDb");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("zero") << 0.0 << true << "SweepEngine: We enabled automatic gain control";
    QTest::newRow("negative zero") << -0.0 << true << "SweepEngine: We enabled automatic gain control";
    QTest::newRow("manual") << 33.5 << false << "SweepEngine: We set manual gain to 33.5 dB";
}

// The first block checks that a profile's gain is applied when the device opens. The second block
// checks how gain behaves when it is changed on a device that is already open.
void TestSweepDevice::gainMode()
{
    QFETCH(double, gainDb);
    QFETCH(bool, automatic);
    QFETCH(QString, logLine);

    const SdrDeviceInfo info = simDevice();

    // The profile's gain applies when the device is opened.
    {
        LogCapture log;
        SweepEngine engine;
        SweepProfile profile = SweepProfile::createFMBroadcast();
        profile.setGain(gainDb);
        engine.setProfile(profile);
        QCOMPARE(engine.gainDb(), gainDb);
        QVERIFY(engine.openDevice(info));
        QVERIFY(log.contains(QtInfoMsg, logLine));
        const DeviceGain device = readDeviceGain(info);
        QCOMPARE(device.automatic, automatic);
        if (!automatic)
            QCOMPARE(device.gainDb, gainDb);
    }

    // setGain on an open device changes it at once, silently; setProfile does not touch it.
    {
        SweepEngine engine;
        // Set before opening, so the open applies manual 21 dB; the next setGain then has to
        // change the mode on a device that is already open.
        engine.setGain(21.0);
        QVERIFY(engine.openDevice(info));
        QCOMPARE(readDeviceGain(info).automatic, false);
        QCOMPARE(readDeviceGain(info).gainDb, 21.0);

        LogCapture log;
        engine.setGain(gainDb);
        QVERIFY(log.texts().isEmpty());
        QCOMPARE(engine.gainDb(), gainDb);
        QCOMPARE(readDeviceGain(info).automatic, automatic);
        if (!automatic)
            QCOMPARE(readDeviceGain(info).gainDb, gainDb);

        SweepProfile other = SweepProfile::createFMBroadcast();
        // Picks a gain of the opposite kind to the row (7 dB manual when the row is automatic, 0
        // automatic when it is manual), so the readback would show any change setProfile made to
        // the device.
        other.setGain(automatic ? 7.0 : 0.0);
        engine.setProfile(other);
        QCOMPARE(engine.gainDb(), other.gain());
        QCOMPARE(readDeviceGain(info).automatic, automatic);
    }
}

// keepsFailedDevice tells where the failure happened. When device creation fails, the engine keeps
// the previous receiver's info. When stream setup fails, the new info has already been stored.
void TestSweepDevice::openFailures_data()
{
    QTest::addColumn<QByteArray>("simArgs");
    QTest::addColumn<bool>("foreignDriver");
    QTest::addColumn<QString>("message"); // a trailing '*' matches any driver text
    QTest::addColumn<bool>("keepsFailedDevice");

    QTest::newRow("creation throws") << QByteArray("fail_make=throw") << false
                                     << "We encountered an error opening device: *" << false;
    QTest::newRow("creation yields nothing") << QByteArray("fail_make=null") << false
                                             << "We failed to create SoapySDR device instance" << false;
    QTest::newRow("no stream") << QByteArray("fail_setup=null") << false
                               << "We failed to set up RX stream" << true;
    QTest::newRow("stream setup throws") << QByteArray("fail_setup=throw") << false
                                         << "We encountered an error opening device: *" << true;
    QTest::newRow("no matching driver") << QByteArray() << true
                                        << "We encountered an error opening device: *" << false;
}

// Every row first opens the plain receiver and then tries the failing one, which also checks that
// the failed attempt closes the earlier device.
void TestSweepDevice::openFailures()
{
    QFETCH(QByteArray, simArgs);
    QFETCH(bool, foreignDriver);
    QFETCH(QString, message);
    QFETCH(bool, keepsFailedDevice);

    SdrDeviceInfo info = simDevice(simArgs);
    // A driver key with no match makes SoapySDR's own lookup fail, so no simulator option is
    // needed for this row.
    if (foreignDriver)
        info.args = {{"driver", "nosuchdriver"}};

    LogCapture log;
    QStringList states;
    SweepEngine engine;
    // A receiver opened earlier is closed first; the failure leaves no device open.
    QVERIFY(engine.openDevice(simDevice()));
    // Renamed after the first open so the final name check can tell which receiver's info the
    // engine kept.
    info.name = QStringLiteral("Failing Receiver");

    // Connected only after the first open, so the recorded states belong to the failed attempt
    // alone: a single "closed" for the earlier receiver and no "open".
    connect(&engine, &SweepEngine::deviceStateChanged, this,
            [&](bool open) { states << (open ? "open" : "closed"); });
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);
    QSignalSpy probed(&engine, &SweepEngine::capabilitiesProbed);

    QVERIFY(!engine.openDevice(info));
    QVERIFY(!engine.isDeviceOpen());
    QCOMPARE(states, QStringList{"closed"});
    QCOMPARE(probed.size(), 0);
    QCOMPARE(errors.size(), 1);
    const QString reported = errors.first().first().toString();
    // Rows ending in '*' only fix the prefix. The driver's own text must follow it, and the full
    // message must also appear as a critical log line.
    if (message.endsWith('*')) {
        QVERIFY2(reported.startsWith(message.chopped(1)), qPrintable(reported));
        QVERIFY2(reported.size() > message.size() - 1, "the driver's text is missing");
        QVERIFY(log.contains(QtCriticalMsg, "SweepEngine: " + reported));
    } else {
        QCOMPARE(reported, message);
    }
    QCOMPARE(engine.currentDeviceInfo().name,
             keepsFailedDevice ? QStringLiteral("Failing Receiver") : kSimLabel);

    // The engine recovers: the plain receiver opens again.
    QVERIFY(engine.openDevice(simDevice()));
}

// Activation happens in startSweep, not in openDevice, so the open succeeds and the failure only
// shows when sweeping starts.
void TestSweepDevice::streamActivationFailure()
{
    LogCapture log;
    SweepEngine engine;
    engine.setProfile(SweepProfile::createFMBroadcast());
    QVERIFY(engine.openDevice(simDevice("fail_activate=-2")));
    // Created after the open, so it counts only errors raised by startSweep.
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);

    engine.startSweep();
    QVERIFY(!engine.isSweeping());
    QCOMPARE(errors.size(), 1);
    // The message carries STREAM_ERROR, SoapySDR's name for the -2 code the simulator was told to
    // return.
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("We failed to activate RX stream: STREAM_ERROR"));
    QVERIFY(log.contains(QtInfoMsg, "SweepEngine: Activating RX stream..."));
    QVERIFY(log.contains(QtCriticalMsg, "SweepEngine: We failed to activate RX stream: STREAM_ERROR"));
    QVERIFY(!log.contains(QtInfoMsg, "SweepEngine: RX stream activated"));
    QVERIFY(!log.containsPrefix(QtInfoMsg, "SweepEngine: We started sweeping"));

    // The device stays usable and the failed start left nothing running to stop.
    QVERIFY(engine.isDeviceOpen());
    log.clear();
    // Stopping after the failed start logs nothing, because there is no running stream or thread
    // to shut down.
    engine.stopSweep();
    QVERIFY(log.texts().isEmpty());
}

// A refused rate leaves the receiver at the rate it already had. Asking for 4e6 at open leaves the
// starting 2.4 MS/s, while asking for it later leaves the 1.024 MS/s from the open. The message
// prints rates in MS/s with three decimals, so 100e3 appears as 0.100.
void TestSweepDevice::profileRateReachesTheReceiver_data()
{
    QTest::addColumn<double>("openRate");   // the profile's rate when the receiver is opened
    QTest::addColumn<double>("laterRate");  // then a profile of this rate (0: none)
    QTest::addColumn<double>("deviceRate"); // what the receiver runs at afterwards
    QTest::addColumn<QString>("error");     // empty when the receiver took the rate

    // The simulated receiver takes 225 kS/s to 3.2 MS/s and starts at 2.4 MS/s.
    const QString refused4 = QStringLiteral("The receiver cannot run at this profile's rate of 4.000 MS/s; it runs "
                                            "at %1 MS/s, and we demodulate at that rate.");
    QTest::newRow("opened with the profile's rate") << 1.024e6 << 0.0 << 1.024e6 << QString();
    QTest::newRow("a later profile's rate") << 2.4e6 << 1.024e6 << 1.024e6 << QString();
    QTest::newRow("lowest rate") << 2.4e6 << 225e3 << 225e3 << QString();
    QTest::newRow("refused when opening") << 4e6 << 0.0 << 2.4e6 << refused4.arg("2.400");
    QTest::newRow("refused by a later profile") << 1.024e6 << 4e6 << 1.024e6 << refused4.arg("1.024");
    QTest::newRow("refused below the range")
        << 1.024e6 << 100e3 << 1.024e6
        << QStringLiteral("The receiver cannot run at this profile's rate of 0.100 MS/s; it runs at 1.024 MS/s, "
                          "and we demodulate at that rate.");
}

// The profile's rate is asked of the receiver whenever a profile is loaded, and what the
// receiver accepted is read back and published for the demodulator.
void TestSweepDevice::profileRateReachesTheReceiver()
{
    QFETCH(double, openRate);
    QFETCH(double, laterRate);
    QFETCH(double, deviceRate);
    QFETCH(QString, error);

    LogCapture log;
    SweepEngine engine;
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);
    QSignalSpy rates(&engine, &SweepEngine::sampleRateChanged);
    const SdrDeviceInfo info = simDevice();
    engine.setProfile(profileAtRate(openRate));
    // Before a device is open, sampleRate reports the profile's rate. While a device is open it
    // reports the receiver's rate.
    QCOMPARE(engine.sampleRate(), openRate); // nothing open: the profile's rate
    QVERIFY(engine.openDevice(info));
    if (laterRate > 0.0)
        engine.setProfile(profileAtRate(laterRate));

    QCOMPARE(readDeviceRate(info), deviceRate);
    QCOMPARE(engine.sampleRate(), deviceRate);
    QVERIFY(!rates.isEmpty());
    // Refused rows also publish a rate, namely the one the receiver kept, so the last signal
    // always matches the device.
    QCOMPARE(rates.last().first().toDouble(), deviceRate);
    QStringList reported;
    // Gathers every reported error, so a refused rate must produce exactly one error and an
    // accepted rate none.
    for (const QList<QVariant> &e : errors)
        reported << e.first().toString();
    QCOMPARE(reported, error.isEmpty() ? QStringList() : QStringList{error});
    if (!error.isEmpty())
        QVERIFY(log.containsPrefix(QtWarningMsg, "SweepEngine: " + error));

    // Closed, the blocks' rate is the profile's again.
    engine.closeDevice();
    // After closing, the profile's rate is reported again even when the receiver refused it. In
    // "refused by a later profile" that is 4e6, although the device ran at 1.024e6.
    QCOMPARE(engine.sampleRate(), laterRate > 0.0 ? laterRate : openRate);
}

// A new rate while sweeping reaches the receiver without ending the sweep: blocks keep coming.
void TestSweepDevice::rateChangeWhileSweepingKeepsStreaming()
{
    SweepEngine engine;
    QSignalSpy errors(&engine, &SweepEngine::errorOccurred);
    const SdrDeviceInfo info = simDevice();
    engine.setProfile(profileAtRate(2.4e6));
    QVERIFY(engine.openDevice(info));
    int blocks = 0;
    // iqSamplesReady is used only as a counter of delivered blocks; their content is not checked.
    connect(&engine, &SweepEngine::iqSamplesReady, this, [&blocks] { ++blocks; });
    engine.startSweep();
    QVERIFY(engine.isSweeping());
    QTRY_VERIFY_WITH_TIMEOUT(blocks >= 5, 30000);

    engine.setProfile(profileAtRate(1.024e6));
    QCOMPARE(readDeviceRate(info), 1.024e6);
    QCOMPARE(engine.sampleRate(), 1.024e6);
    // Captured after the rate change, so the next wait needs blocks produced at the new rate.
    const int before = blocks;
    QTRY_VERIFY_WITH_TIMEOUT(blocks >= before + 5, 30000);
    QVERIFY(engine.isSweeping());
    engine.stopSweep();
    QCOMPARE(errors.size(), 0);
}

QTEST_GUILESS_MAIN(TestSweepDevice)
#include "tst_sweepdevice.moc"
