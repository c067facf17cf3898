#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace vesk::halvane {

class AmbientLightSensor;
class AudioDemodulator;
class AudioOutputManager;
class CompassSensor;
class EMFCorrelator;
class EMFSerialReader;
class EmfMeterSensor;
class MicrophoneInput;
class SensorDevice;
class SensorHub;
class SessionPlayer;
class SessionRecorder;
class SweepEngine;
class SweepProfile;
class VoiceActivityDetector;
class VoiceDetectorSensor;
class WhisperTranscriber;
class WirelessEnvironmentSensor;

// The spirit box's signal chain without any window: it owns the engines in their fixed order
// (sweep, demodulator, audio output, radio detector, microphone, microphone detector,
// transcriber, EMF reader, correlator, session recorder, session player, then the sensor hub
// and its sensors), wires them to each other once, and offers the few controls the window,
// the tests and the benchmarks all use. The window only adds its displays on top, so that
// what the tests exercise is the chain the user runs.
class SignalChain : public QObject
{
    Q_OBJECT

public:
    static constexpr unsigned int kFramesPerBuffer = 512;
    // How often the hub's USB discovery looks for attached devices.
    static constexpr int kDeviceRescanMs = 30000;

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
    // The multi-sensor layer (see wireSensors): the hub and the sensors it is fed by.
    SensorHub *sensorHub() const { return m_sensorHub.get(); }
    WirelessEnvironmentSensor *wirelessSensor() const { return m_wirelessSensor.get(); }
    AmbientLightSensor *ambientLightSensor() const { return m_lightSensor.get(); }
    CompassSensor *compassSensor() const { return m_compassSensor.get(); }
    // The hub and every sensor: the objects that move together to whatever thread runs the
    // hub (the hub's USB discovery is its child and goes with it).
    QList<QObject *> sensorObjects() const;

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
    // The multi-sensor layer: creates the hub and its sensors, registers them and connects
    // them to the engines that feed them and to the recorder.
    void wireSensors();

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
    std::unique_ptr<SensorHub> m_sensorHub;
    // Shared with the hub's registry, which keeps them alive as long as it holds them.
    std::shared_ptr<EmfMeterSensor> m_emfSensor;
    std::shared_ptr<VoiceDetectorSensor> m_radioVoiceSensor;
    std::shared_ptr<VoiceDetectorSensor> m_micVoiceSensor;
    std::shared_ptr<WirelessEnvironmentSensor> m_wirelessSensor;
    std::shared_ptr<AmbientLightSensor> m_lightSensor;
    std::shared_ptr<CompassSensor> m_compassSensor;
};

} // namespace vesk::halvane
