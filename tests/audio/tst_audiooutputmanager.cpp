// The output manager's callback and state handling. The stream is real PortAudio on ALSA:
// a configuration with only a null PCM (an unpaced device that accepts anything) for the
// state checks, one whose default PCM cannot be opened for the no-device case, and one
// that refuses every rate but 48000 Hz for the rate fallback.
#include "audio/AudioOutputManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ToneAnalysis.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <limits>
#include <memory>
#include <numeric>
#include <cmath>
#include <cstring>

#include <unistd.h>

using namespace vesk::halvane;

namespace {

std::vector<float> tone(unsigned sampleRate, double seconds, double frequencyHz, float amplitude)
{
    std::vector<float> samples(static_cast<std::size_t>(sampleRate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude
            * static_cast<float>(std::sin(2.0 * M_PI * frequencyHz * double(i) / sampleRate));
    return samples;
}

// Collects what this process writes to stderr while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class AudioOutputManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void callback_data();
    void callback();
    void volumeIsClamped_data();
    void volumeIsClamped();
    void idleOperationsStayQuiet();
    void noDefaultDeviceIsReported();
    void lifecycle();
    void reinitializationFollowsRate_data();
    void reinitializationFollowsRate();
    void refusedRateFallsBackAndConverts_data();
    void refusedRateFallsBackAndConverts();
    void failedOpenIsRetried_data();
    void failedOpenIsRetried();

private:
    void useAlsaConfig(const char *name);
    QStringList managerMessages() const
    {
        return m_log->texts().filter(QStringLiteral("AudioOutputManager:"));
    }
    QTemporaryDir m_dir;
    // Made in initTestCase: Qt Test installs its own message handler when it starts.
    std::unique_ptr<LogCapture> m_log;
};

void AudioOutputManagerTest::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
    QVERIFY(m_dir.isValid());
    QFile nullDevice(m_dir.filePath(QStringLiteral("null.conf")));
    QVERIFY(nullDevice.open(QIODevice::WriteOnly));
    nullDevice.write("pcm.!default { type plug slave.pcm { type null } }\n");
    // A default PCM whose slave does not exist: ALSA lists no usable output.
    QFile noDevice(m_dir.filePath(QStringLiteral("nodevice.conf")));
    QVERIFY(noDevice.open(QIODevice::WriteOnly));
    noDevice.write("pcm.!default { type plug slave.pcm \"missing\" }\n");
    // A device that takes 48000 Hz only, like a sound card with a fixed clock: the plug layer
    // adapts format and channels, but its rate converter does not exist, so opening at any
    // other rate fails in snd_pcm_hw_params and Pa_OpenStream reports an error. The file
    // plugin keeps what was played (mono 16-bit at 48000 Hz, unpaced) for the pitch check.
    QFile fixedRate(m_dir.filePath(QStringLiteral("fixedrate.conf")));
    QVERIFY(fixedRate.open(QIODevice::WriteOnly));
    fixedRate.write(QStringLiteral(
        "pcm.!default { type plug rate_converter \"none-installed\"\n"
        "  slave { pcm { type file slave.pcm { type null } file \"%1\" format \"raw\" }\n"
        "          rate 48000 format S16_LE channels 1 } }\n")
                        .arg(m_dir.filePath(QStringLiteral("played.raw")))
                        .toUtf8());
    // Neither PulseAudio nor a JACK server may be reached from here.
    qputenv("PULSE_SERVER", "unix:/nonexistent");
    qputenv("JACK_NO_START_SERVER", "1");
}

void AudioOutputManagerTest::init()
{
    m_log->clear();
}

void AudioOutputManagerTest::useAlsaConfig(const char *name)
{
    qputenv("ALSA_CONFIG_PATH", m_dir.filePath(QString::fromLatin1(name)).toUtf8());
}

void AudioOutputManagerTest::callback_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("muted");

    QTest::newRow("underrun padded with silence") << 100 << 0.5f << false;
    QTest::newRow("more queued than a buffer") << 600 << 1.0f << false;
    QTest::newRow("exactly one buffer") << 512 << 0.25f << false;
    QTest::newRow("nothing queued") << 0 << 0.8f << false;
    QTest::newRow("muted still consumes") << 512 << 0.8f << true;
}

void AudioOutputManagerTest::callback()
{
    QFETCH(int, queued);
    QFETCH(float, volume);
    QFETCH(bool, muted);

    AudioOutputManager manager;
    manager.setVolume(volume);
    manager.setMuted(muted);
    std::vector<float> samples(static_cast<std::size_t>(queued));
    std::iota(samples.begin(), samples.end(), 1.0f);
    manager.ringBuffer()->write(samples);

    constexpr int frames = 512;
    std::vector<float> output(frames, 12345.0f);
    QCOMPARE(AudioOutputManager::paCallback(nullptr, output.data(), frames, nullptr, 0, &manager),
             int(paContinue));

    const int played = std::min(queued, frames);
    const float gain = muted ? 0.0f : volume;
    for (int i = 0; i < frames; ++i) {
        const float expected = i < played ? samples[std::size_t(i)] * gain : 0.0f;
        QCOMPARE(output[std::size_t(i)], expected);
    }
    QCOMPARE(manager.ringBuffer()->availableRead(), std::size_t(queued - played));
}

void AudioOutputManagerTest::volumeIsClamped_data()
{
    QTest::addColumn<float>("requested");
    QTest::addColumn<float>("stored");

    QTest::newRow("above 1") << 1.5f << 1.0f;
    QTest::newRow("below 0") << -0.2f << 0.0f;
    QTest::newRow("inside") << 0.3f << 0.3f;
    QTest::newRow("0") << 0.0f << 0.0f;
    QTest::newRow("1") << 1.0f << 1.0f;
    // NaN keeps the volume it had (the initial 0.8); infinities clamp.
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0.8f;
    QTest::newRow("+inf") << std::numeric_limits<float>::infinity() << 1.0f;
    QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << 0.0f;
}

void AudioOutputManagerTest::volumeIsClamped()
{
    QFETCH(float, requested);
    QFETCH(float, stored);

    AudioOutputManager manager;
    QCOMPARE(manager.volume(), 0.8f);
    manager.setVolume(requested);
    QCOMPARE(manager.volume(), stored);
}

void AudioOutputManagerTest::idleOperationsStayQuiet()
{
    AudioOutputManager manager;
    QSignalSpy stopped(&manager, &AudioOutputManager::playbackStopped);
    QSignalSpy errors(&manager, &AudioOutputManager::errorOccurred);
    m_log->clear();

    manager.stop();
    manager.shutdown();
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(managerMessages(), QStringList());

    QVERIFY(!manager.start());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("We cannot start playback without initialization"));
    QVERIFY(!manager.isPlaying());
}

void AudioOutputManagerTest::noDefaultDeviceIsReported()
{
    useAlsaConfig("nodevice.conf");
    AudioOutputManager manager;
    QSignalSpy errors(&manager, &AudioOutputManager::errorOccurred);
    bool initialized = true;
    QByteArray noise;
    {
        // ALSA and JACK would print dozens of probing errors here; nothing may reach stderr.
        StderrCapture capture;
        initialized = manager.initialize(48000, 512);
        noise = capture.text();
    }
    QVERIFY(!initialized);
    QVERIFY(!manager.isInitialized());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("We could not find a default audio output device"));
    // Our own log line is kept (the capture above also swallowed its copy on stderr).
    QVERIFY(managerMessages().contains(
        QStringLiteral("AudioOutputManager: We could not find a default audio output device")));
    QByteArrayList foreign;
    for (const QByteArray &line : noise.split('\n')) {
        if (!line.isEmpty() && !line.contains("AudioOutputManager:"))
            foreign << line;
    }
    QVERIFY2(foreign.isEmpty(), foreign.join('\n').constData());
}

void AudioOutputManagerTest::lifecycle()
{
    useAlsaConfig("null.conf");
    AudioOutputManager manager;
    QSignalSpy started(&manager, &AudioOutputManager::playbackStarted);
    QSignalSpy stopped(&manager, &AudioOutputManager::playbackStopped);
    QSignalSpy errors(&manager, &AudioOutputManager::errorOccurred);
    m_log->clear();

    QVERIFY(manager.initialize(48000, 512));
    QVERIFY(manager.isInitialized());
    QCOMPARE(managerMessages(),
             QStringList{"AudioOutputManager: We initialized PortAudio at 48000 Hz with buffer size 512"});

    // Same rate again: nothing reopens; the arguments are ignored.
    QVERIFY(manager.initialize(48000, 256));
    QCOMPARE(managerMessages().last(), QStringLiteral("AudioOutputManager: We are already initialized"));

    QVERIFY(manager.start());
    QVERIFY(manager.isPlaying());
    QCOMPARE(started.count(), 1);
    QCOMPARE(managerMessages().last(), QStringLiteral("AudioOutputManager: We started audio playback"));

    QVERIFY(!manager.start());
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.at(0).at(0).toString().startsWith(QStringLiteral("We failed to start audio stream: ")),
             qPrintable(errors.at(0).at(0).toString()));
    QVERIFY(manager.isPlaying());

    // The callback drains what the producer writes.
    manager.ringBuffer()->write(std::vector<float>(4800, 0.1f));
    QTRY_VERIFY_WITH_TIMEOUT(manager.ringBuffer()->isEmpty(), 10000);

    manager.stop();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(managerMessages().last(), QStringLiteral("AudioOutputManager: We stopped audio playback"));
    // Audio written while stopped waits for the next start.
    manager.ringBuffer()->write(std::vector<float>(100, 0.1f));
    manager.stop();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(manager.ringBuffer()->availableRead(), std::size_t{100});

    manager.shutdown();
    QVERIFY(!manager.isInitialized());
    QCOMPARE(managerMessages().last(), QStringLiteral("AudioOutputManager: We shut down PortAudio"));
    const int lines = managerMessages().size();
    manager.shutdown();
    QCOMPARE(managerMessages().size(), lines);

    // After a shutdown the manager can be initialised again.
    QVERIFY(manager.initialize(16000, 512));
    QCOMPARE(manager.sampleRate(), 16000u);
}

void AudioOutputManagerTest::reinitializationFollowsRate_data()
{
    QTest::addColumn<bool>("playing");
    QTest::newRow("while playing") << true;
    QTest::newRow("while stopped") << false;
}

void AudioOutputManagerTest::reinitializationFollowsRate()
{
    QFETCH(bool, playing);

    useAlsaConfig("null.conf");
    AudioOutputManager manager;
    QVERIFY(manager.initialize(48000, 512));
    manager.setVolume(0.3f);
    manager.setMuted(true);
    if (playing)
        QVERIFY(manager.start());
    QSignalSpy started(&manager, &AudioOutputManager::playbackStarted);
    QSignalSpy stopped(&manager, &AudioOutputManager::playbackStopped);
    QSignalSpy errors(&manager, &AudioOutputManager::errorOccurred);
    if (!playing)
        manager.ringBuffer()->write(std::vector<float>(1000, 0.5f));
    m_log->clear();

    QVERIFY(manager.initialize(16000, 512));
    QCOMPARE(manager.sampleRate(), 16000u);
    QVERIFY(manager.isInitialized());
    QCOMPARE(manager.isPlaying(), playing);
    QCOMPARE(manager.volume(), 0.3f);
    QVERIFY(manager.isMuted());
    // The playback state carries over without a stop/start announcement.
    QCOMPARE(started.count(), 0);
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(managerMessages(),
             QStringList{"AudioOutputManager: We reopened the audio stream at 16000 Hz with buffer size 512"});
    // Samples queued for the old rate are gone.
    QVERIFY(manager.ringBuffer()->isEmpty());

    if (!playing)
        QVERIFY(manager.start());
    manager.ringBuffer()->write(std::vector<float>(1600, 0.5f));
    QTRY_VERIFY_WITH_TIMEOUT(manager.ringBuffer()->isEmpty(), 10000);
    manager.shutdown();
}

void AudioOutputManagerTest::refusedRateFallsBackAndConverts_data()
{
    QTest::addColumn<bool>("throughInitialize");
    QTest::newRow("first open") << true;
    QTest::newRow("rate change") << false;
}

// The device refuses 16000 Hz: the stream opens at 48000 Hz and a 1000 Hz tone written at
// 16000 Hz still sounds at 1000 Hz (played unconverted it would be 3000 Hz).
void AudioOutputManagerTest::refusedRateFallsBackAndConverts()
{
    QFETCH(bool, throughInitialize);

    useAlsaConfig("fixedrate.conf");
    QFile::remove(m_dir.filePath(QStringLiteral("played.raw")));
    AudioOutputManager manager;
    QSignalSpy fallbacks(&manager, &AudioOutputManager::streamRateFallbackUsed);
    QSignalSpy errors(&manager, &AudioOutputManager::errorOccurred);
    if (throughInitialize) {
        QVERIFY(manager.initialize(16000, 512));
    } else {
        QVERIFY(manager.initialize(48000, 512));
        QCOMPARE(fallbacks.count(), 0);
        QVERIFY(manager.setSourceSampleRate(16000));
    }
    QVERIFY(manager.isInitialized());
    QCOMPARE(manager.sampleRate(), 16000u);
    QCOMPARE(manager.streamSampleRate(), 48000u);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(fallbacks.count(), 1);
    QCOMPARE(fallbacks.at(0).at(0).value<quint32>(), 16000u);
    QCOMPARE(fallbacks.at(0).at(1).value<quint32>(), 48000u);
    QVERIFY(m_log->containsPrefix(QtWarningMsg,
                                 QStringLiteral("AudioOutputManager: We could not open the audio "
                                                "stream at 16000 Hz (")));

    // Queued before the start, so the unpaced device plays it without gaps.
    const std::vector<float> played = tone(16000, 0.5, 1000.0, 0.5f);
    const std::size_t queued = manager.writeAudio(played);
    QVERIFY2(queued > 23000 && queued <= 24000, qPrintable(QString::number(queued)));
    QVERIFY(manager.start());
    QTRY_VERIFY_WITH_TIMEOUT(manager.ringBuffer()->isEmpty(), 10000);
    manager.shutdown();

    QFile file(m_dir.filePath(QStringLiteral("played.raw")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::vector<float> heard(static_cast<std::size_t>(bytes.size()) / 2);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        qint16 value;
        std::memcpy(&value, bytes.constData() + 2 * i, 2);
        heard[i] = float(value) / 32768.0f;
    }
    const test::ToneMeasurement measured = test::measureTone(heard, 48000);
    const QByteArray details = QByteArray::number(measured.frequencyHz) + " Hz, "
        + QByteArray::number(measured.seconds) + " s";
    QVERIFY2(std::fabs(measured.frequencyHz - 1000.0) < 10.0, details.constData());
    QVERIFY2(measured.seconds > 0.45 && measured.seconds < 0.55, details.constData());
}

void AudioOutputManagerTest::failedOpenIsRetried_data()
{
    QTest::addColumn<bool>("byStart");
    QTest::newRow("next start") << true;
    QTest::newRow("next rate change") << false;
}

// No device at first: the failure is reported once, and the next start or rate change opens
// the device that has appeared since.
void AudioOutputManagerTest::failedOpenIsRetried()
{
    QFETCH(bool, byStart);

    useAlsaConfig("nodevice.conf");
    AudioOutputManager manager;
    QSignalSpy errors(&manager, &AudioOutputManager::errorOccurred);
    QSignalSpy started(&manager, &AudioOutputManager::playbackStarted);
    QVERIFY(!manager.initialize(48000, 512));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("We could not find a default audio output device"));
    if (byStart) {
        QVERIFY(!manager.start());
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.at(1).at(0).toString(),
                 QStringLiteral("We could not find a default audio output device"));
    }

    useAlsaConfig("null.conf");
    m_log->clear();
    if (byStart) {
        QVERIFY(manager.start());
        QVERIFY(manager.isPlaying());
        QCOMPARE(started.count(), 1);
        QCOMPARE(managerMessages(),
                 (QStringList{"AudioOutputManager: We initialized PortAudio at 48000 Hz with buffer size 512",
                              "AudioOutputManager: We started audio playback"}));
    } else {
        QVERIFY(manager.setSourceSampleRate(16000));
        QVERIFY(!manager.isPlaying());
        QCOMPARE(manager.streamSampleRate(), 16000u);
        QCOMPARE(managerMessages(),
                 QStringList{"AudioOutputManager: We initialized PortAudio at 16000 Hz with buffer size 512"});
    }
    QVERIFY(manager.isInitialized());
    QCOMPARE(errors.count(), byStart ? 2 : 1);
    manager.writeAudio(std::vector<float>(1000, 0.1f));
    if (!byStart)
        QVERIFY(manager.start());
    QTRY_VERIFY_WITH_TIMEOUT(manager.ringBuffer()->isEmpty(), 10000);
    manager.shutdown();
}

QTEST_GUILESS_MAIN(AudioOutputManagerTest)
#include "tst_audiooutputmanager.moc"
