#pragma once

#include "common/EMFSpikeRule.h"
#include "emf/EmfCapabilities.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <type_traits>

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
class VoiceMetricsRelay;
class WhisperTranscriber;
class WirelessEnvironmentSensor;
struct InvestigationSession;

// The spirit box's signal chain without any window: it owns the engines in their fixed order
// (sweep, demodulator, audio output, radio detector, microphone, microphone detector,
// transcriber, EMF reader, correlator, session recorder, session player, then the sensor hub
// and its sensors), wires them to each other once, and offers the few controls the window,
// the tests and the benchmarks all use. The window only adds its displays on top, so that
// what the tests exercise is the chain the user runs.
//
// Threads. The work done per block and everything that writes evidence runs on the chain's own
// thread, so that a slow paint, a modal dialog or a busy GUI thread costs no evidence: the
// demodulator, the audio output's writing, the microphone's capture, both voice detectors,
// the EMF reader with its serial port and poll timer, the correlator, the recorder, and the
// sensor hub with its sensors live there. The sweep engine (which reads on a worker of its
// own), the transcriber (whose inferences run on its own worker; it takes detections on any
// thread) and the session player stay on the thread that made the chain. The chain's commands
// may be called from that thread: those that reach an engine on the chain thread run there,
// and wait for it when they return a result. Engines on the chain thread report to the window
// through queued signals; the per-block displays are paced and never replay a backlog (see
// radioMetricsUpdated).
class SignalChain : public QObject
{
    Q_OBJECT

public:
    static constexpr unsigned int kFramesPerBuffer = 512;
    // How often the hub's USB discovery looks for attached devices.
    static constexpr int kDeviceRescanMs = 30000;

    explicit SignalChain(QObject *parent = nullptr);
    // Stops the hardware (see shutdown), destroys the engines in reverse order, each on its
    // own thread, and ends the chain thread.
    ~SignalChain() override;

    // The engines, for connecting to their signals. An engine on the chain thread is called
    // only there (see onChainThread), except where its header says a member is safe anywhere.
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
    // The hub and every sensor: the objects that move together to whatever thread runs the
    // hub (the hub's USB discovery is its child and goes with it).
    QList<QObject *> sensorObjects() const;

    // The thread the per-block work runs on.
    QThread *chainThread() const { return m_thread.get(); }
    // Runs `work` on the chain thread and waits for it, returning its result; runs it at once
    // when called there or once the chain thread has ended. The chain thread never waits for
    // another thread, so this cannot deadlock; it waits as long as the chain's queued work.
    template <typename Work>
    auto onChainThread(Work &&work) const -> std::invoke_result_t<Work>;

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

    // The recorder's commands (see SessionRecorder).
    bool startRecording(const QString &sessionDir, const InvestigationSession &session);
    void stopRecording();
    void setCaptureMode(const QString &mode);
    // The meter's spike rule, for the reader and the recording alike.
    void setEmfSpikeRule(const EMFSpikeRule &rule);

    // Opens the meter on `portName` and starts polling it; false when the port could not be
    // opened (the reader has said why).
    bool connectEmfMeter(const QString &portName);
    void disconnectEmfMeter();
    EmfCapabilities emfCapabilities() const;

    // The investigator's microphone (see MicrophoneInput::start and stop).
    bool startMicrophone();
    void stopMicrophone();

    // Blocks every engine's signals, for a teardown during which their receivers are going.
    // When it returns, no engine on the chain thread is in the middle of a signal.
    void silence();

    // The order the program stops in: sweep, audio output, EMF meter, microphone. A running
    // recording is finished when the recorder is destroyed, after these have stopped.
    void shutdown();

signals:
    // The audio output could not be opened or started: the user hears nothing.
    void audioOutputFailed(const QString &reason);
    // The radio detector's newest metrics, on the chain owner's thread: at most one delivery
    // waits at a time, and a newer block's metrics replace those not yet delivered, so a
    // display that falls behind skips to the present instead of replaying the past.
    void radioMetricsUpdated(float energy, float zcr, float flatness, float confidence);

private:
    template <typename Engine>
    void destroyOnItsThread(std::unique_ptr<Engine> &engine);

    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_chainContext; // lives on the chain thread; runs onChainThread's work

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
    std::unique_ptr<VoiceMetricsRelay> m_radioMetrics;
    // The detectors' direct road into the transcriber, cut before the transcriber goes.
    QMetaObject::Connection m_radioToTranscriber;
    QMetaObject::Connection m_micToTranscriber;
    std::unique_ptr<SensorHub> m_sensorHub;
    // Shared with the hub's registry, which keeps them alive as long as it holds them.
    std::shared_ptr<EmfMeterSensor> m_emfSensor;
    std::shared_ptr<VoiceDetectorSensor> m_radioVoiceSensor;
    std::shared_ptr<VoiceDetectorSensor> m_micVoiceSensor;
    std::shared_ptr<WirelessEnvironmentSensor> m_wirelessSensor;
    std::shared_ptr<AmbientLightSensor> m_lightSensor;
    std::shared_ptr<CompassSensor> m_compassSensor;
};

template <typename Work>
auto SignalChain::onChainThread(Work &&work) const -> std::invoke_result_t<Work>
{
    using Result = std::invoke_result_t<Work>;
    if (QThread::currentThread() == m_thread.get() || !m_thread->isRunning())
        return work();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(m_chainContext.get(), std::forward<Work>(work), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            m_chainContext.get(), [&result, &work] { result = work(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

} // namespace vesk::halvane
