// MicrophoneInput against the real QAudioSource on a private PulseAudio server whose default
// source "mic" hears whatever is played into the sink "micfeed" (tests/support).
#include "audio/MicrophoneInput.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tests/support/ToneAnalysis.h"

#include <QProcess>
#include <QMediaDevices>
#include <QAudioDevice>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <vector>

using namespace vesk::halvane;
using vesk::halvane::test::PulseAudioSimulation;

namespace {

// The tests count lines carrying these prefixes to tell how many times capture was opened and
// stopped.
const QString kOpened = QStringLiteral("MicrophoneInput: We opened");
const QString kStopped = QStringLiteral("MicrophoneInput: We stopped microphone capture");

// Collects what the microphone delivers.
struct Heard
{
    // Connecting with `context` as the receiver ends the connection when this Heard is destroyed;
    // every block's rate is kept, so each one can be checked.
    explicit Heard(MicrophoneInput &mic)
    {
        QObject::connect(&mic, &MicrophoneInput::audioReady, &context,
                         [this](const std::vector<float> &samples, std::uint32_t rate) {
                             rates.push_back(rate);
                             audio.insert(audio.end(), samples.begin(), samples.end());
                         });
    }
    QObject context;
    std::vector<std::uint32_t> rates;
    std::vector<float> audio;
};

} // namespace

class TestMicrophoneInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void probeDescribesTheDefaultSource();
    void startTwiceOpensOnce();
    void toneArrivesAt16k();
    void stopIsQuietWhenStoppedAndStartRestarts();
    void losingTheInputIsReportedOnce_data();
    void losingTheInputIsReportedOnce();

private:
    // Lines of `pactl <arguments>` on the simulated server.
    QStringList pactl(const QStringList &arguments);
    // Capture streams of clients (the remapped source has one of its own).
    int clientCaptures();

    // One simulated server serves the whole test case: started in initTestCase, and stopped in
    // cleanupTestCase or by the last row of losingTheInputIsReportedOnce.
    PulseAudioSimulation m_pulse;
    // Path of the 20 s, 440 Hz tone file that sox writes in initTestCase.
    QString m_tone;
};

void TestMicrophoneInput::initTestCase()
{
    // Before anything in this process touches Qt Multimedia.
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    m_tone = m_pulse.directory() + QStringLiteral("/tone.wav");
    // sox writes 20 s of a 440 Hz sine at half scale as 48 kHz mono 16-bit; a nonzero exit fails
    // the test case before any test runs.
    QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                               {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                QStringLiteral("16"), m_tone, QStringLiteral("synth"),
                                QStringLiteral("20"), QStringLiteral("sine"), QStringLiteral("440"),
                                QStringLiteral("vol"), QStringLiteral("0.5")}),
             0);
}

void TestMicrophoneInput::cleanupTestCase()
{
    m_pulse.stop();
}

QStringList TestMicrophoneInput::pactl(const QStringList &arguments)
{
    QProcess process;
    // Runs pactl with the simulated server's environment, so it talks to that server.
    process.setProcessEnvironment(m_pulse.environment());
    process.start(QStringLiteral("pactl"), arguments);
    // A timeout or a nonzero exit returns one line beginning "pactl failed: ", so a comparison
    // against an empty list fails and shows the error.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {QStringLiteral("pactl failed: ") + QString::fromUtf8(process.readAllStandardError())};
    // Empty lines are dropped, so a command with no output gives an empty list.
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

int TestMicrophoneInput::clientCaptures()
{
    // Only source outputs whose line names protocol-native.c are counted, which are the capture
    // streams of clients.
    return int(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
                   .filter(QStringLiteral("protocol-native.c"))
                   .size());
}

void TestMicrophoneInput::probeDescribesTheDefaultSource()
{
    const MicCapabilities caps = MicrophoneInput::probeDefaultDevice();
    QVERIFY(caps.available);
    QCOMPARE(caps.description, QStringLiteral("SimMicrophone"));
    QCOMPARE(caps.preferredSampleRate, 48000); // the null sink's rate
    QVERIFY(caps.minSampleRate > 0 && caps.minSampleRate <= 16000);
    QVERIFY(caps.maxSampleRate >= 48000);
    QVERIFY(caps.minChannels >= 1 && caps.maxChannels >= caps.minChannels);
    QVERIFY(caps.sampleFormats.contains(QStringLiteral("Int16")));
    QVERIFY(caps.sampleFormats.contains(QStringLiteral("Float")));
    // Every reported format name must be one of the four the conversion kernel handles.
    for (const QString &name : caps.sampleFormats)
        QVERIFY2(QStringList({"UInt8", "Int16", "Int32", "Float"}).contains(name), qPrintable(name));
}

void TestMicrophoneInput::startTwiceOpensOnce()
{
    LogCapture log;
    MicrophoneInput mic;
    // Before any start, the device name is empty.
    QVERIFY(mic.deviceName().isEmpty());
    QVERIFY(mic.start());
    // A second start on a running input succeeds without opening again, as the single log line and
    // single capture stream show.
    QVERIFY(mic.start());
    QCOMPARE(log.count(kOpened), 1);
    QVERIFY(log.contains(QtInfoMsg, kOpened + QStringLiteral(" SimMicrophone at 16000 Hz 1 ch fmt 4")));
    QCOMPARE(mic.deviceName(), QStringLiteral("SimMicrophone"));
    QCOMPARE(clientCaptures(), 1);
    mic.stop();
    // stop keeps the device name.
    QCOMPARE(mic.deviceName(), QStringLiteral("SimMicrophone"));
    // QTRY_COMPARE polls because the server drops the capture stream only after some delay.
    QTRY_COMPARE(clientCaptures(), 0);
}

void TestMicrophoneInput::toneArrivesAt16k()
{
    MicrophoneInput mic;
    Heard heard(mic);
    QVERIFY(mic.start());
    // The feed plays the tone into micfeed, which the default source "mic" hears.
    QVERIFY2(m_pulse.startMicrophoneFeed(m_tone), qPrintable(m_pulse.errorString()));
    // Waits up to 10 s for two seconds of audio at 16 kHz.
    QTRY_VERIFY_WITH_TIMEOUT(heard.audio.size() >= 2 * 16000, 10000);
    mic.stop();
    for (std::uint32_t rate : heard.rates)
        QCOMPARE(rate, 16000u);
    const test::ToneMeasurement tone = test::measureTone(heard.audio, 16000.0);
    QVERIFY2(std::fabs(tone.frequencyHz - 440.0) < 5.0, QByteArray::number(tone.frequencyHz));
    QVERIFY2(tone.rms > 0.2 && tone.rms < 0.5, QByteArray::number(tone.rms)); // 0.5 / √2
}

void TestMicrophoneInput::stopIsQuietWhenStoppedAndStartRestarts()
{
    LogCapture log;
    MicrophoneInput mic;
    // stop on an input that never started logs nothing.
    mic.stop();
    QVERIFY(log.lines().empty());

    Heard heard(mic);
    QSignalSpy blocks(&mic, &MicrophoneInput::audioReady);
    QVERIFY(mic.start());
    // QSignalSpy::wait returns true as soon as one block arrives.
    QVERIFY(blocks.wait(5000));
    mic.stop();
    // The second stop logs nothing, so the stop line is counted once.
    mic.stop();
    QCOMPARE(log.count(kStopped), 1);
    QVERIFY(!mic.isRunning());

    // Cleared so that the next wait and last() see only blocks from the restarted capture.
    blocks.clear();
    QVERIFY(mic.start());
    QVERIFY(mic.isRunning());
    QCOMPARE(log.count(kOpened), 2);
    QVERIFY(blocks.wait(5000));
    // Argument 1 of audioReady is the rate.
    QCOMPARE(blocks.last().at(1).value<std::uint32_t>(), 16000u);
}

void TestMicrophoneInput::losingTheInputIsReportedOnce_data()
{
    QTest::addColumn<bool>("serverGone");
    // In this order: the second row ends the server for good.
    QTest::newRow("source removed") << false;
    QTest::newRow("server gone") << true;
}

void TestMicrophoneInput::losingTheInputIsReportedOnce()
{
    QFETCH(bool, serverGone);
    LogCapture log;
    MicrophoneInput mic;
    QSignalSpy errors(&mic, &MicrophoneInput::errorOccurred);
    QSignalSpy blocks(&mic, &MicrophoneInput::audioReady);
    QVERIFY(mic.start());
    QVERIFY(blocks.wait(5000));

    // Either the whole server stops, or only the remapped source is unloaded while the server
    // keeps running.
    if (serverGone) {
        m_pulse.stop();
    } else {
        QCOMPARE(pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")}), QStringList());
    }
    QVERIFY(errors.wait(10000));
    // The error sentence begins with a fixed opening and ends with a full stop.
    QVERIFY2(errors.first().first().toString().startsWith(QStringLiteral("The microphone stopped: ")),
             qPrintable(errors.first().first().toString()));
    QVERIFY(errors.first().first().toString().endsWith(u'.'));
    QVERIFY(!mic.isRunning());
    QCOMPARE(log.count(kStopped), 1);
    // A one-second wait with no further error shows the loss is reported only once.
    QVERIFY(!errors.wait(1000)); // and nothing more
    QCOMPARE(errors.size(), 1);

    if (!serverGone) { // the source returns for the next row
        // Recreates the source as the simulation sets it up: remapped from micfeed's monitor,
        // named mic, and described as SimMicrophone.
        const QStringList loaded = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                          QStringLiteral("master=micfeed.monitor"), QStringLiteral("source_name=mic"),
                                          QStringLiteral("source_properties=device.description=SimMicrophone")});
        QCOMPARE(loaded.size(), 1); // the module's index
        QCOMPARE(pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}), QStringList());
        // Waits until Qt Multimedia sees a default input again, so the next row starts with a
        // device.
        QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::defaultAudioInput().isNull(), 5000);
    }
}

QTEST_GUILESS_MAIN(TestMicrophoneInput)
#include "tst_microphoneinput.moc"
