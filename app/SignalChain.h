#pragma once

#include "audio/MicCapabilities.h"
#include "common/CorrelatedEvent.h"
#include "common/EMFReading.h"
#include "common/EMFSpikeRule.h"
#include "common/InvestigationSession.h"
#include "common/MultiSensorAnomaly.h"
#include "common/RecordedSession.h"
#include "common/SensorDeviceInfo.h"
#include "common/SensorReading.h"
#include "common/TranscriptionResult.h"
#include "common/USBDeviceDescriptor.h"
#include "common/VoiceDetectionEvent.h"
#include "emf/EmfCapabilities.h"
#include "emf/EmfPortInfo.h"
#include "sdr/SdrCapabilities.h"
#include "sdr/SdrDeviceInfo.h"
#include "sdr/SweepOrder.h"
#include "sdr/SweepProfile.h"
#include "sdr/SweepStatus.h"
#include "sensors/WirelessSnapshot.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <QVector>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <type_traits>
#include <vector>

namespace vesk::halvane {

class AmbientLightSensor;
class AudioDemodulator;
class AudioOutputManager;
class CompassSensor;
class EMFCorrelator;
class EMFSerialReader;
class EmfMeterSensor;
class MicrophoneInput;
class ReceiverGapWatch;
class SensorDevice;
class SensorHub;
class SessionFolderReader;
class SessionPlayer;
class SessionRecorder;
class SweepEngine;
class VoiceActivityDetector;
class VoiceDetectorSensor;
class VoiceMetricsRelay;
class WhisperTranscriber;
class WirelessEnvironmentSensor;
class WirelessScanner;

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
//
// The window reaches the engines only through this class: the commands below in, the display
// signals out. Each display signal is an engine's own, forwarded by a connection the chain
// makes after its own wiring, so a window that listens to it is called where a receiver of
// the engine's signal would be, after the engines, and on the thread it would be.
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
    // Made by watchWirelessEnvironment; null before it and after stopWatchingWirelessEnvironment.
    WirelessScanner *wirelessScanner() const { return m_wirelessScanner.get(); }
    SessionFolderReader *sessionReader() const { return m_sessionReader.get(); }
    // Watches the sweep's samples while it runs (see receiverStalled).
    ReceiverGapWatch *receiverGapWatch() const { return m_receiverGap.get(); }
    // How long the receiver may send nothing before receiverStalled says so.
    qint64 receiverSilenceMs() const;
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
    // Queues `work` to the chain thread and returns at once; runs it at once when called there
    // or once the chain thread has ended. The window's commands go this way.
    template <typename Work>
    void postToChainThread(Work &&work) const;

    // Hands a profile to the sweep engine, its rates, bands and de-emphasis to the demodulator,
    // and its audio rate to the radio detector and the audio output, so that every stage runs at
    // the rates the profile names. The demodulator hears the IQ blocks at the rate the receiver
    // accepted (SweepEngine::sampleRate), which follows the receiver whenever it changes. The
    // chain thread's part is queued, not waited for; of profiles applied faster than it takes
    // them, it takes the newest.
    void applyProfile(const SweepProfile &profile);
    // Opens the audio output at the current profile's audio rate. False when it could not be
    // opened; audioOutputFailed has said why.
    bool openAudioOutput();
    // Starts playback, opening the output again if it failed before or was lost. Returns
    // whether sound is playing; waits for the chain thread (for set-ups, not for the window).
    bool startPlayback();
    // Asks for playback on or off without waiting: the chain thread does what the newest
    // request asks (starting opens the output again if it failed before or was lost).
    void requestPlayback(bool playing);
    // Starts the sweep; returns whether it runs or is about to (the engine reports why not;
    // see SweepEngine::startSweep). Neither waits for the sweep thread.
    bool startSweep();
    // Stops the sweep, then asks for playback off.
    void stopSweep();
    void setVolume(float volume);

    // The recorder's commands (see SessionRecorder). A start that fails sets *reason (if
    // given) to a sentence for the user.
    // The recording says how the sweep runs as it starts (sweepSettingsJson).
    bool startRecording(const QString &sessionDir, const InvestigationSession &session, QString *reason = nullptr);
    // The session's name, location, investigators and note, given after REC.
    bool updateSessionDetails(const InvestigationSession &details);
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

    // The receiver. The sweep engine lives on the thread that made the chain: these are called
    // there, and the state they read is the engine's own atomics and copies.
    static QList<SdrDeviceInfo> sdrDevices();
    bool openSdrDevice(const SdrDeviceInfo &device);
    void closeSdrDevice();
    bool isSdrDeviceOpen() const;
    SdrDeviceInfo sdrDeviceInfo() const;
    SdrCapabilities sdrCapabilities() const;
    // The rate the receiver delivers IQ blocks at (see SweepEngine::sampleRate).
    double sdrSampleRate() const;
    bool isSweeping() const;
    // Stops the sweep and leaves playback as it is (stopSweep stops both).
    void stopSweepOnly();
    SweepProfile currentProfile() const;
    void setDwellTimeMs(unsigned int ms);
    unsigned int dwellTimeMs() const;
    // 0 selects automatic gain control.
    void setGain(double gainDb);
    double gainDb() const;
    void setLockouts(const QVector<double> &freqsHz);
    void setSweepOrder(SweepOrder order, bool randomized);
    // Hold, resume and step the held frequency (see SweepEngine::hold).
    bool isHolding() const;
    void hold();
    void resume();
    void stepHeld(int delta);

    // The speech model, loaded on the thread that made the chain (see WhisperTranscriber).
    bool loadModel(const QString &path);
    void unloadModel();
    bool isModelLoaded() const;
    QString modelPath() const;
    QString lastModelLoadError() const;

    // Safe from any thread: the recorder works on the chain thread.
    bool isRecording() const;
    QString sessionDirectory() const;

    static QList<EmfPortInfo> emfPorts();
    // Safe from any thread.
    bool isEmfMeterConnected() const;
    bool isEmfMeterTrusted() const;

    bool isMicrophoneRunning() const;
    QString microphoneDeviceName() const;
    static MicCapabilities probeMicrophone();

    // A recorded session: the player checks the folder (sessionLoadFailed says what is wrong),
    // then the reader reads it on a worker and hands it over by sessionRead. False when the
    // folder was refused.
    bool openSession(const QString &folder);

    // Asks the hub to say again what it has (its sensors, devices and status), for a display
    // that starts listening after the hub has started.
    void announceSensorState();

    // The wireless environment: the scanner is made here, feeds the hub's wireless sensor and
    // reports wirelessSnapshot; started later, and destroyed before anything else goes.
    void watchWirelessEnvironment();
    void startWirelessScan(int intervalMs);
    void stopWatchingWirelessEnvironment();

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

    // The engines' own signals, forwarded for the window (see the class comment).
    void sweepStatusUpdated(const vesk::halvane::SweepStatus &status);
    void sweepErrorOccurred(const QString &message);
    void holdChanged(bool holding, double freqHz);
    // The sweep's real state after each command (see SweepEngine::runningChanged).
    void sweepRunningChanged(bool sweeping);
    // The running sweep has had no samples from the receiver since sinceMs (steady-clock
    // milliseconds) for a while, and then has them again from untilMs, or ended meanwhile (see
    // ReceiverGapWatch). A recording keeps the gap as a "receiver_gap" line.
    void receiverStalled(qint64 sinceMs);
    void receiverResumed(qint64 sinceMs, qint64 untilMs, bool samplesReturned);
    // From the sweep's thread (see SweepEngine): overflows and read errors, a network
    // receiver's lost link and its return.
    void streamHealthChanged(quint64 overflows, quint64 readErrors);
    void networkReceiverLost(const QString &message, qint64 sinceMs);
    void networkReceiverRestored(qint64 lostAtMs, qint64 backAtMs);
    // The swept block's audio, emitted on the chain thread: a receiver connects directly and
    // must take samples on any thread.
    void radioAudioReady(const std::vector<float> &samples, double freqHz, quint32 sampleRate);
    void voiceDetected(const vesk::halvane::VoiceDetectionEvent &event);
    void transcriptionReady(const vesk::halvane::TranscriptionResult &result);
    void correlatedEventDetected(const vesk::halvane::CorrelatedEvent &event);
    void emfReadingReceived(const vesk::halvane::EMFReading &reading);
    void emfSpikeDetected(const vesk::halvane::EMFReading &reading);
    void emfConnectionChanged(bool connected);
    // The meter went away (reason in plain words) and is tried again by itself, or is back.
    void emfMeterLost(const QString &portName, const QString &reason);
    void emfMeterBack(const QString &portName);
    void audioStreamRateFallbackUsed(quint32 requestedRate, quint32 streamRate);
    // The investigator's audio, emitted on the chain thread, as radioAudioReady.
    void microphoneAudioReady(const std::vector<float> &samples, std::uint32_t sampleRate);
    void microphoneFailed(const QString &message);
    void recordingWriteFailed(const QString &message);
    void recordingSummaryFull(const QString &message);
    void sessionLoaded(const QString &folder);
    void sessionLoadFailed(const QString &error);
    void sessionRead(std::shared_ptr<const vesk::halvane::RecordedSession> session);
    void sessionReadFailed(const QString &error);
    void sensorsChanged(const QVector<vesk::halvane::SensorDeviceInfo> &sensors);
    void sensorReadingReceived(const vesk::halvane::SensorReading &reading);
    void devicesChanged(const QList<vesk::halvane::USBDeviceDescriptor> &devices);
    void sensorStatusSummary(const QString &summary);
    void investigationStarted(const vesk::halvane::InvestigationSession &session);
    void multiSensorAnomalyDetected(const vesk::halvane::MultiSensorAnomaly &anomaly);
    void wirelessSnapshot(const vesk::halvane::WirelessSnapshot &snap);

private:
    template <typename Engine>
    void destroyOnItsThread(std::unique_ptr<Engine> &engine);

    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_chainContext; // lives on the chain thread; runs onChainThread's work

    // The multi-sensor layer: creates the hub and its sensors, registers them and connects
    // them to the engines that feed them and to the recorder.
    void wireSensors();
    // The engines' signals the window listens to, forwarded once the chain's own wiring is made.
    void forwardToWindow();
    void applyProfileOnChainThread(const SweepProfile &profile, double sdrRate);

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
    // Fed from the sweep thread: goes after the sweep engine.
    std::unique_ptr<ReceiverGapWatch> m_receiverGap;
    // The window's newest wishes for the chain thread, taken there by one queued call each.
    std::atomic<bool> m_playbackWanted{false};
    std::atomic<bool> m_playbackQueued{false};
    std::mutex m_chainProfileMutex;
    std::unique_ptr<const SweepProfile> m_chainProfile; // guarded by m_chainProfileMutex
    double m_chainProfileSdrRate = 0.0;                 // guarded by m_chainProfileMutex
    std::atomic<bool> m_chainProfileQueued{false};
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
    std::unique_ptr<SessionFolderReader> m_sessionReader;
    std::unique_ptr<WirelessScanner> m_wirelessScanner;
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

template <typename Work>
void SignalChain::postToChainThread(Work &&work) const
{
    if (QThread::currentThread() == m_thread.get() || !m_thread->isRunning()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_chainContext.get(), std::forward<Work>(work), Qt::QueuedConnection);
}

} // namespace vesk::halvane
