#pragma once

// A private PulseAudio server for end-to-end audio tests, for Qt Test executables.
//
//   PulseAudioSimulation pulse;             // a member of the test class
//   QVERIFY2(pulse.start(), qPrintable(pulse.errorString()));   // in initTestCase
//   ... PortAudio now plays into the null sink "speaker"; Qt Multimedia captures the
//   ... source "mic", which hears whatever is played into the sink "micfeed".
//   pulse.startRecording();                 // the speaker's monitor, float 48000 Hz mono
//   ... play something ...
//   QTRY_VERIFY(pulse.recordedSamples().size() >= n);
//   pulse.stopRecording();
//   pulse.startMicrophoneFeed("speech.wav"); // what the microphone hears
//
// start() runs tests/support/pulse-sim.sh in a fresh temporary folder and exports
// PULSE_SERVER, ALSA_CONFIG_PATH, XDG_RUNTIME_DIR and HOME into this process, so it must
// come before the first use of PortAudio, ALSA or Qt Multimedia in the process. stop() (also
// run by the destructor, so a failing test still cleans up) ends the server, restores the
// environment and removes the folder; if the process dies instead, the script's watchdog
// ends the server. environment() gives the same variables for child processes.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace vesk::halvane::test {

class PulseAudioSimulation
{
public:
    static constexpr int kSampleRate = 48000; // both null sinks, mono

    PulseAudioSimulation() = default;
    ~PulseAudioSimulation();
    PulseAudioSimulation(const PulseAudioSimulation &) = delete;
    PulseAudioSimulation &operator=(const PulseAudioSimulation &) = delete;

    bool start();
    void stop();
    bool isRunning() const { return m_running; }
    QString errorString() const { return m_error; }
    QString directory() const;
    QProcessEnvironment environment() const;

    // Records `source` (by default the speaker's monitor) as float mono kSampleRate samples.
    bool startRecording(const QString &source = QStringLiteral("speaker.monitor"));
    // Everything recorded so far; may be called while recording.
    std::vector<float> recordedSamples() const;
    void stopRecording();

    // Plays an audio file into "micfeed", which the default source "mic" hears.
    bool startMicrophoneFeed(const QString &audioFile);
    bool waitForMicrophoneFeed(int msecs = 30000);

private:
    bool runScript(const QString &action, QString *output);
    void endProcess(std::unique_ptr<QProcess> &process);

    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_running = false;
    QString m_error;
    struct SavedVariable
    {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<SavedVariable> m_savedEnvironment;
    std::unique_ptr<QProcess> m_recorder;
    QString m_recordingPath;
    std::unique_ptr<QProcess> m_feed;
};

} // namespace vesk::halvane::test
