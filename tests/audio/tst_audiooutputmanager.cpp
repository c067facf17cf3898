// The output manager's callback and state handling. The stream is real PortAudio on ALSA:
// a configuration with only a null PCM (an unpaced device that accepts anything) for the
// state checks, and one whose default PCM cannot be opened for the no-device case.
#include "audio/AudioOutputManager.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <limits>
#include <numeric>

#include <unistd.h>

using namespace vesk::halvane;

namespace {

QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages << message;
    g_previousHandler(type, context, message);
}

QStringList managerMessages()
{
    return g_messages.filter(QStringLiteral("AudioOutputManager:"));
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

private:
    void useAlsaConfig(const char *name);
    QTemporaryDir m_dir;
};

void AudioOutputManagerTest::initTestCase()
{
    g_previousHandler = qInstallMessageHandler(recordMessage);
    QVERIFY(m_dir.isValid());
    QFile nullDevice(m_dir.filePath(QStringLiteral("null.conf")));
    QVERIFY(nullDevice.open(QIODevice::WriteOnly));
    nullDevice.write("pcm.!default { type plug slave.pcm { type null } }\n");
    // A default PCM whose slave does not exist: ALSA lists no usable output.
    QFile noDevice(m_dir.filePath(QStringLiteral("nodevice.conf")));
    QVERIFY(noDevice.open(QIODevice::WriteOnly));
    noDevice.write("pcm.!default { type plug slave.pcm \"missing\" }\n");
    // Neither PulseAudio nor a JACK server may be reached from here.
    qputenv("PULSE_SERVER", "unix:/nonexistent");
    qputenv("JACK_NO_START_SERVER", "1");
}

void AudioOutputManagerTest::init()
{
    g_messages.clear();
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
    g_messages.clear();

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
    g_messages.clear();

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
    g_messages.clear();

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

QTEST_GUILESS_MAIN(AudioOutputManagerTest)
#include "tst_audiooutputmanager.moc"
