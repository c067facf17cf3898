// The spirit box end to end, through the program's own signal chain: the simulated receiver
// (loaded by the real SoapySDR) carries a 1 kHz tone on one station; the sweep engine reads it
// in real time, the demodulator turns it into audio at the profile's rate, and the real
// PortAudio output plays it into a private PulseAudio sink whose monitor we record. A tone at
// the right pitch proves the rates agree all the way down.
#include "app/SignalChain.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepProfile.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tests/support/ToneAnalysis.h"

#include <QtTest>

using namespace vesk::halvane;
using vesk::halvane::test::PulseAudioSimulation;

class TestSpiritBoxEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void stationToneIsHeardAtItsPitch_data();
    void stationToneIsHeardAtItsPitch();

private:
    PulseAudioSimulation m_pulse;
};

void TestSpiritBoxEndToEnd::initTestCase()
{
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
}

void TestSpiritBoxEndToEnd::cleanupTestCase()
{
    m_pulse.stop();
}

void TestSpiritBoxEndToEnd::stationToneIsHeardAtItsPitch_data()
{
    QTest::addColumn<double>("stationHz");
    QTest::addColumn<int>("mode");
    QTest::addColumn<uint>("audioRate");
    QTest::newRow("WFM, 48 kHz audio") << 88.4e6 << int(DemodulationMode::WFM) << 48000u;
    QTest::newRow("NFM, 16 kHz audio") << 50.0e6 << int(DemodulationMode::NFM) << 16000u;
}

void TestSpiritBoxEndToEnd::stationToneIsHeardAtItsPitch()
{
    QFETCH(double, stationHz);
    QFETCH(int, mode);
    QFETCH(uint, audioRate);

    SweepBand band;
    band.startFreqHz = stationHz;
    band.stopFreqHz = stationHz; // one step
    band.stepSizeHz = 100e3;
    band.demodMode = static_cast<DemodulationMode>(mode);
    SweepProfile profile(QStringLiteral("One station"));
    profile.addBand(band);
    profile.setDwellTimeMs(200);
    profile.setAudioSampleRate(audioRate);

    SignalChain chain;
    chain.applyProfile(profile);
    QVERIFY(chain.openAudioOutput());

    const QList<SdrDeviceInfo> devices = SweepEngine::enumerateDevices();
    QCOMPARE(devices.size(), 1);
    QVERIFY(chain.sweepEngine()->openDevice(devices.first()));

    QVERIFY2(m_pulse.startRecording(), qPrintable(m_pulse.errorString()));
    QVERIFY(chain.startPlayback());
    QVERIFY(chain.startSweep());
    const auto recorded = [this] { return m_pulse.recordedSamples().size(); };
    QTRY_VERIFY_WITH_TIMEOUT(recorded() >= std::size_t(PulseAudioSimulation::kSampleRate) * 2, 30000);
    chain.stopSweep();
    m_pulse.stopRecording();

    const auto heard = test::measureTone(m_pulse.recordedSamples(), PulseAudioSimulation::kSampleRate);
    // Block-averaging decimation drops each block's remainder (81 of 81.92 samples per
    // 4096-sample block at 48 kHz), so the tone comes out up to about 2 % sharp; a wrong
    // output rate would put it at 3000 or 333 Hz.
    QVERIFY2(std::abs(heard.frequencyHz - 1000.0) < 30.0, qPrintable(QString::number(heard.frequencyHz)));
    QVERIFY2(heard.seconds > 1.0, qPrintable(QString::number(heard.seconds)));
}

QTEST_GUILESS_MAIN(TestSpiritBoxEndToEnd)
#include "tst_spiritbox_e2e.moc"
