// MicrophoneInput with no audio server to talk to (PULSE_SERVER names a dead socket, set by
// CTest): start fails at once with its sentence, and the probe reports no device.
#include "audio/MicrophoneInput.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>
#include <QTest>

using namespace vesk::halvane;

class TestMicrophoneInputNoServer : public QObject
{
    Q_OBJECT

private slots:
    void startFailsPlainly();
};

void TestMicrophoneInputNoServer::startFailsPlainly()
{
    QVERIFY(qEnvironmentVariable("PULSE_SERVER").contains(QStringLiteral("nonexistent")));
    LogCapture log;
    MicrophoneInput mic;
    QSignalSpy errors(&mic, &MicrophoneInput::errorOccurred);

    QVERIFY(!mic.start());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("No microphone / audio input device is available."));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("MicrophoneInput: We found no default audio input device")));
    QVERIFY(!mic.isRunning());
    QVERIFY(mic.deviceName().isEmpty());

    const MicCapabilities caps = MicrophoneInput::probeDefaultDevice();
    QVERIFY(!caps.available);
    QVERIFY(caps.description.isEmpty() && caps.sampleFormats.isEmpty());
    QCOMPARE(caps.preferredSampleRate, 0);

    log.clear();
    mic.stop();
    QVERIFY(log.lines().empty());
}

QTEST_GUILESS_MAIN(TestMicrophoneInputNoServer)
#include "tst_microphoneinput_noserver.moc"
