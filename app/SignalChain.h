#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace vesk::halvane {

class AudioDemodulator;
class AudioOutputManager;
class EMFCorrelator;
class EMFSerialReader;
class MicrophoneInput;
class SessionPlayer;
class SessionRecorder;
class SweepEngine;
class SweepProfile;
class VoiceActivityDetector;
class WhisperTranscriber;

// The spirit box's signal chain without any window: it owns the engines in their fixed order
// (sweep, demodulator, audio output, radio detector, microphone, microphone detector,
// transcriber, EMF reader, correlator, session recorder, session player), wires them to each
// other once, and offers the few controls the window,
// the tests and the benchmarks all use. The window only adds its displays on top, so that
// what the tests exercise is the chain the user runs.
class SignalChain : public QObject
{
    Q_OBJECT

public:
    static constexpr unsigned int kFramesPerBuffer = 512;

    explicit SignalChain(QObject *parent = nullptr);
    // Stops the hardware (see shutdown) and destroys the engines in reverse order.
    ~SignalChain() override;

    SweepEngine *sweepEngine() const { return m_sweepEngine.get(); }
    AudioDemodulator *demodulator() const { return m_demodulator.get(); }
    AudioOutputManager *audioOutput() const { return m_audioOutput.get(); }
    VoiceActivityDetector *radioDetector() const { return m_radioDetector.get(); }
    MicrophoneInput *microphone() const { return m_microphone.get(); }
    VoiceActivityDetector *microphoneDetector() const { return m_micDetector.get(); }
    WhisperTranscriber *transcriber() const { return m_transcriber.get(); }
    EMFSerialReader *emfReader() const { return m_emfReader.get(); }
    EMFCorrelator *correlator() const { return m_correlator.get(); }
    SessionRecorder *recorder() const { return m_recorder.get(); }
    SessionPlayer *sessionPlayer() const { return m_player.get(); }

    // Hands a profile to the sweep engine, its rates, bands and de-emphasis to the demodulator,
    // and its audio rate to the radio detector and the audio output, so that every stage runs at
    // the rates the profile names.
    void applyProfile(const SweepProfile &profile);
    // Opens the audio output at the current profile's audio rate. False when it could not be
    // opened; audioOutputFailed has said why.
    bool openAudioOutput();
    // Starts playback, opening the output again if it failed before or was lost. Returns
    // whether sound is playing.
    bool startPlayback();
    // Starts the sweep; returns whether it runs (the engine reports why not).
    bool startSweep();
    // Stops the sweep, then playback.
    void stopSweep();
    void setVolume(float volume);

    // Blocks every engine's signals, for a teardown during which their receivers are going.
    void silence();

    // The order the program stops in: sweep, audio output, EMF meter, microphone. A running
    // recording is finished when the recorder is destroyed, after these have stopped.
    void shutdown();

signals:
    // The audio output could not be opened or started: the user hears nothing.
    void audioOutputFailed(const QString &reason);

private:
    std::unique_ptr<SweepEngine> m_sweepEngine;
    std::unique_ptr<AudioDemodulator> m_demodulator;
    std::unique_ptr<AudioOutputManager> m_audioOutput;
    std::unique_ptr<VoiceActivityDetector> m_radioDetector;
    std::unique_ptr<MicrophoneInput> m_microphone;
    std::unique_ptr<VoiceActivityDetector> m_micDetector;
    std::unique_ptr<WhisperTranscriber> m_transcriber;
    std::unique_ptr<EMFSerialReader> m_emfReader;
    std::unique_ptr<EMFCorrelator> m_correlator;
    std::unique_ptr<SessionRecorder> m_recorder;
    std::unique_ptr<SessionPlayer> m_player;
};

} // namespace vesk::halvane
