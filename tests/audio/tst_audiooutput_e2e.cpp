// End to end through the real output path: AudioOutputManager → PortAudio → ALSA's pulse
// plugin → a private PulseAudio null sink, whose monitor is recorded and analysed.
#include "audio/AudioOutputManager.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tests/support/ToneAnalysis.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace vesk::halvane;
using vesk::halvane::test::PulseAudioSimulation;
using vesk::halvane::test::ToneMeasurement;

namespace {

constexpr double kToneHz = 1000.0;

std::vector<float> tone(unsigned sampleRate, double seconds, float amplitude)
{
    std::vector<float> samples(static_cast<std::size_t>(sampleRate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude
            * static_cast<float>(std::sin(2.0 * M_PI * kToneHz * double(i) / sampleRate));
    return samples;
}

} // namespace

class AudioOutputEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void toneFollowsRateAndVolume();
    void lostDeviceIsReportedAndRecovered();

private:
    // Plays `samples` through the running manager and returns what the sink's monitor heard.
    void playAndRecord(AudioOutputManager &manager, const std::vector<float> &samples,
                       std::vector<float> &recording);

    PulseAudioSimulation m_pulse;
};

void AudioOutputEndToEndTest::initTestCase()
{
    // Before anything in this process touches PortAudio or ALSA.
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
}

void AudioOutputEndToEndTest::cleanupTestCase()
{
    m_pulse.stop();
}

void AudioOutputEndToEndTest::playAndRecord(AudioOutputManager &manager,
                                            const std::vector<float> &samples,
                                            std::vector<float> &recording)
{
    QVERIFY2(m_pulse.startRecording(), qPrintable(m_pulse.errorString()));
    // Some silence first, so that the tone's start is in the recording.
    const auto recorded = [this] { return m_pulse.recordedSamples().size(); };
    QTRY_VERIFY_WITH_TIMEOUT(recorded() >= PulseAudioSimulation::kSampleRate / 10, 10000);
    QCOMPARE(manager.writeAudio(samples), samples.size());
    QTRY_VERIFY_WITH_TIMEOUT(manager.ringBuffer()->isEmpty(), 20000);
    // Then enough of the monitor to be sure the tail has passed the sink.
    const std::size_t drained = recorded();
    QTRY_VERIFY_WITH_TIMEOUT(recorded() >= drained + PulseAudioSimulation::kSampleRate / 2, 10000);
    m_pulse.stopRecording();
    recording = m_pulse.recordedSamples();
}

void AudioOutputEndToEndTest::toneFollowsRateAndVolume()
{
    AudioOutputManager manager;
    QSignalSpy errors(&manager, &AudioOutputManager::errorOccurred);
    QVERIFY(manager.initialize(48000, 512));
    QVERIFY(manager.start());

    struct Step
    {
        unsigned rate;
        float volume;
        bool muted;
    };
    // The second step reopens the stream at 16000 Hz, as a profile change does; a stream
    // left at 48000 Hz would play the 16000 Hz tone at 3 kHz in a third of the time.
    const Step steps[] = {{48000, 0.8f, false}, {16000, 0.8f, false}, {16000, 0.4f, false},
                          {16000, 0.8f, true}};
    for (const Step &step : steps) {
        const QByteArray label = QByteArray::number(step.rate) + " Hz, volume "
            + QByteArray::number(step.volume) + (step.muted ? ", muted" : "");
        QVERIFY(manager.initialize(step.rate, 512));
        QVERIFY(manager.isPlaying());
        manager.setVolume(step.volume);
        manager.setMuted(step.muted);

        const float amplitude = 0.5f;
        std::vector<float> recording;
        playAndRecord(manager, tone(step.rate, 1.0, amplitude), recording);
        if (QTest::currentTestFailed())
            return;
        const ToneMeasurement heard =
            test::measureTone(recording, PulseAudioSimulation::kSampleRate);
        const QByteArray details = label + ": " + QByteArray::number(heard.frequencyHz) + " Hz, rms "
            + QByteArray::number(heard.rms) + ", " + QByteArray::number(heard.seconds) + " s, peak "
            + QByteArray::number(heard.peak);
        qInfo("%s", details.constData());

        if (step.muted) {
            QVERIFY2(heard.peak < 0.005f, details.constData());
            continue;
        }
        QVERIFY2(std::fabs(heard.frequencyHz - kToneHz) < 10.0, details.constData());
        QVERIFY2(heard.seconds > 0.9 && heard.seconds < 1.2, details.constData());
        const double expectedRms = amplitude * step.volume / std::sqrt(2.0);
        QVERIFY2(std::fabs(heard.rms - expectedRms) < 0.1 * expectedRms, details.constData());
    }
    QCOMPARE(errors.count(), 0);
    manager.shutdown();
}

// The sound server dies while we play (as when a USB sound card is pulled or PulseAudio
// crashes): PortAudio's ALSA stream ends, the manager notices on the GUI thread and says so
// once; when the server is back, the next rate change reopens the output and playback goes on.
void AudioOutputEndToEndTest::lostDeviceIsReportedAndRecovered()
{
    AudioOutputManager manager;
    QSignalSpy errors(&manager, &AudioOutputManager::errorOccurred);
    QSignalSpy lost(&manager, &AudioOutputManager::deviceLost);
    QSignalSpy started(&manager, &AudioOutputManager::playbackStarted);
    QSignalSpy stopped(&manager, &AudioOutputManager::playbackStopped);
    QVERIFY(manager.initialize(48000, 512));
    QVERIFY(manager.start());
    QCOMPARE(manager.writeAudio(tone(48000, 0.3, 0.5f)), std::size_t(14400));
    QTRY_VERIFY_WITH_TIMEOUT(manager.ringBuffer()->isEmpty(), 10000);

    m_pulse.stop();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 15000);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("We lost the audio output device and stopped playback. We will try to "
                            "reopen it when playback starts or the sample rate changes."));
    QVERIFY(!manager.isPlaying());
    QVERIFY(manager.isDeviceLost());
    QVERIFY(!manager.isInitialized());
    QCOMPARE(stopped.count(), 1);

    // Still no server: a start says so and changes nothing else.
    QVERIFY(!manager.start());
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(1).at(0).toString(),
             QStringLiteral("We could not find a default audio output device"));
    QVERIFY(manager.isDeviceLost());

    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    QVERIFY(manager.setSourceSampleRate(16000));
    QVERIFY(manager.isPlaying());
    QVERIFY(!manager.isDeviceLost());
    QCOMPARE(started.count(), 2); // the first start, then the recovery
    QCOMPARE(manager.streamSampleRate(), 16000u);

    std::vector<float> recording;
    playAndRecord(manager, tone(16000, 1.0, 0.5f), recording);
    if (QTest::currentTestFailed())
        return;
    const ToneMeasurement heard = test::measureTone(recording, PulseAudioSimulation::kSampleRate);
    QVERIFY2(std::fabs(heard.frequencyHz - kToneHz) < 10.0,
             qPrintable(QString::number(heard.frequencyHz)));
    QVERIFY2(heard.seconds > 0.9 && heard.seconds < 1.2, qPrintable(QString::number(heard.seconds)));
    QCOMPARE(errors.count(), 2);
    QCOMPARE(lost.count(), 1);
    manager.shutdown();
}

QTEST_GUILESS_MAIN(AudioOutputEndToEndTest)
#include "tst_audiooutput_e2e.moc"
