// Voice detection on the swept radio audio, end to end: the simulated receiver (loaded by
// the real SoapySDR) carries a phrase spoken by espeak-ng on a WFM station; the sweep engine
// reads it, the demodulator turns it into 48 kHz audio and the radio voice detector listens,
// all inside the program's own signal chain. The same span of audio from a frequency where only
// the receiver's noise floor is heard shows how often the detector fires on noise.
#include "app/SignalChain.h"
#include "audio/AudioDemodulator.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepProfile.h"
#include "speech/VoiceActivityDetector.h"
#include "tools/simsdr/SimIdentity.h"

#include <QtTest>

#include <SoapySDR/Device.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

using namespace vesk::halvane;

namespace {

constexpr double kSpeechStationHz = 94.6e6; // phrase 0, "is anyone here"
// 10 MHz from the nearest station, far outside the 2.4 MS/s passband: the noise floor alone.
constexpr double kNoiseOnlyHz = 60.0e6;
// Seconds of audio listened to on each frequency; the phrase (with its pause) repeats about
// every two seconds.
constexpr double kSpanSeconds = 10.0;
// Unpaced reads fill at once; the programme still runs on sample count, so the audio is
// the same as in real time, only sooner.
constexpr char kReceiverArgs[] = "unpaced=1";

struct Listening
{
    QList<VoiceDetectionEvent> events; // those that fell within the span
    int blocks = 0;                    // audio blocks analysed within the span
    int qualifyingBlocks = 0;          // of those, blocks that passed both gates
    float highestConfidence = 0.0f;    // of any block within the span
};

// One line for the log: how often the detector fired and how close the blocks came.
QString summary(const QString &what, double freqHz, const Listening &heard)
{
    return QStringLiteral("%1 at %2 MHz: %3 detections in %4 s of audio, %5 of %6 blocks past both gates, "
                          "highest block confidence %7")
        .arg(what)
        .arg(freqHz / 1e6)
        .arg(heard.events.size())
        .arg(kSpanSeconds)
        .arg(heard.qualifyingBlocks)
        .arg(heard.blocks)
        .arg(double(heard.highestConfidence), 0, 'f', 3);
}

} // namespace

class TestRadioVoiceEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void speechStationFiresTheDetector();
    void noiseFiresLessOftenThanSpeech();

private:
    void listen(double freqHz, Listening &heard);

    int m_speechEvents = -1;
};

void TestRadioVoiceEndToEnd::initTestCase()
{
    qputenv("VESK_SIM_RECEIVER_ARGS", kReceiverArgs);
    // Without espeak-ng at configure time the receiver falls back to a synthetic voice;
    // this test is about a spoken phrase.
    SoapySDR::Device *device = nullptr;
    try {
        device = SoapySDR::Device::make(std::string("driver=") + simsdr::identity::kDriverKey);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QVERIFY(device);
    const std::string speech = device->getHardwareInfo()["speech"];
    SoapySDR::Device::unmake(device);
    QCOMPARE(QString::fromStdString(speech), QStringLiteral("espeak-ng"));
}

// One sweep of a single WFM step with the FM preset's rates, until the detector has
// analysed kSpanSeconds of audio from it.
void TestRadioVoiceEndToEnd::listen(double freqHz, Listening &heard)
{
    SweepBand band;
    band.startFreqHz = freqHz;
    band.stopFreqHz = freqHz; // one step
    band.stepSizeHz = 200e3;
    band.demodMode = DemodulationMode::WFM;
    band.bandwidthHz = 200e3;
    SweepProfile profile(QStringLiteral("One frequency"));
    profile.addBand(band);
    profile.setDwellTimeMs(200);
    profile.setAudioSampleRate(48000);
    profile.setSdrSampleRate(2.4e6);

    SignalChain chain;
    SweepEngine &engine = *chain.sweepEngine();
    VoiceActivityDetector &detector = *chain.radioDetector();
    // Audio is counted the way the detector's running clock counts it. The chain feeds the
    // detector before this counter, so a block's metrics are judged against the audio before
    // it: the span may hold one block more than kSpanSeconds, on both frequencies alike.
    double audioSeconds = 0.0;
    // The chain emits on its own thread; the counts are kept on this one, which reads them,
    // in the order the chain emitted. Destroyed first, so no count arrives after this returns.
    QObject counting;
    connect(chain.demodulator(), &AudioDemodulator::audioReady, &counting,
            [&audioSeconds](const std::vector<float> &samples, double, quint32 rate) {
                audioSeconds += double(samples.size()) / double(rate);
            });
    connect(&detector, &VoiceActivityDetector::metricsUpdated, &counting,
            [&](float energy, float, float, float confidence) {
                if (audioSeconds > kSpanSeconds)
                    return;
                ++heard.blocks;
                heard.highestConfidence = std::max(heard.highestConfidence, confidence);
                if (energy >= detector.energyThreshold() && confidence >= detector.confidenceThreshold())
                    ++heard.qualifyingBlocks;
            });
    connect(&detector, &VoiceActivityDetector::voiceDetected, &counting, [&heard](const VoiceDetectionEvent &event) {
        if (event.timestamp <= kSpanSeconds)
            heard.events.append(event);
    });

    chain.applyProfile(profile);

    const QList<SdrDeviceInfo> devices = SweepEngine::enumerateDevices();
    QCOMPARE(devices.size(), 1);
    QVERIFY(engine.openDevice(devices.first()));
    QVERIFY(chain.startSweep());
    QTRY_VERIFY_WITH_TIMEOUT(audioSeconds > kSpanSeconds, 40000);
    chain.stopSweep();
    QCoreApplication::sendPostedEvents(&counting); // what the chain emitted before it stopped
}

void TestRadioVoiceEndToEnd::speechStationFiresTheDetector()
{
    Listening heard;
    listen(kSpeechStationHz, heard);
    if (QTest::currentTestFailed())
        return;
    qInfo().noquote() << summary(QStringLiteral("Speech station"), kSpeechStationHz, heard);
    QVERIFY(!heard.events.isEmpty());
    m_speechEvents = int(heard.events.size());

    for (const VoiceDetectionEvent &event : std::as_const(heard.events)) {
        QCOMPARE(event.freqHz, kSpeechStationHz);
        QVERIFY2(event.confidence >= 0.5f, qPrintable(QString::number(event.confidence)));
        QCOMPARE(event.source, VoiceSource::RadioSweep);
        // One stretch of the phrase with a little before and after it, at 16 kHz: never more
        // than the longest episode (10 s) and its pre- and post-roll, never less than the voice.
        QVERIFY(event.durationSec > 0.0 && event.durationSec <= 10.1);
        QVERIFY(event.audioSnippet.size() >= qsizetype(event.durationSec * 16000.0));
        QVERIFY(event.audioSnippet.size() <= qsizetype((10.1 + 0.4) * 16000.0));
    }
    // The phrase repeats: a held station keeps giving events, one per stretch of talk.
    QVERIFY2(heard.events.size() >= 2, "one event for ten seconds of a talking station");
    QVERIFY2(heard.events.last().timestamp >= 5.0, "no detection in the second half of the span");
}

void TestRadioVoiceEndToEnd::noiseFiresLessOftenThanSpeech()
{
    if (m_speechEvents < 0)
        QSKIP("the speech station was not measured");
    Listening heard;
    listen(kNoiseOnlyHz, heard);
    if (QTest::currentTestFailed())
        return;
    qInfo().noquote() << summary(QStringLiteral("Noise only"), kNoiseOnlyHz, heard);
    QVERIFY2(heard.events.size() < m_speechEvents,
             qPrintable(QStringLiteral("speech %1, noise %2").arg(m_speechEvents).arg(heard.events.size())));
}

QTEST_GUILESS_MAIN(TestRadioVoiceEndToEnd)
#include "tst_radiovoice_e2e.moc"
