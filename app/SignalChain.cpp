#include "app/SignalChain.h"

#include "app/SweepSettingsJson.h"
#include "app/Version.h"
#include "app/VoiceMetricsRelay.h"
#include "audio/AudioDemodulator.h"
#include "audio/AudioOutputManager.h"
#include "audio/MicrophoneInput.h"
#include "common/InvestigationSession.h"
#include "emf/EMFCorrelator.h"
#include "emf/EMFSerialReader.h"
#include "sdr/ReceiverGapWatch.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepProfile.h"
#include "sensors/AmbientLightSensor.h"
#include "sensors/CompassSensor.h"
#include "sensors/EmfMeterSensor.h"
#include "sensors/SensorHub.h"
#include "sensors/VoiceDetectorSensor.h"
#include "sensors/WirelessEnvironmentSensor.h"
#include "sensors/WirelessScanner.h"
#include "session/SessionFolderReader.h"
#include "session/SessionPlayer.h"
#include "session/SessionRecorder.h"
#include "speech/VoiceActivityDetector.h"
#include "speech/WhisperTranscriber.h"

namespace vesk::halvane {

SignalChain::SignalChain(QObject *parent)
    : QObject(parent),
      m_thread(std::make_unique<QThread>()),
      m_chainContext(std::make_unique<QObject>()),
      m_sweepEngine(std::make_unique<SweepEngine>()),
      m_demodulator(std::make_unique<AudioDemodulator>()),
      m_audioOutput(std::make_unique<AudioOutputManager>()),
      m_radioDetector(std::make_unique<VoiceActivityDetector>()),
      m_microphone(std::make_unique<MicrophoneInput>()),
      m_micDetector(std::make_unique<VoiceActivityDetector>()),
      m_transcriber(std::make_unique<WhisperTranscriber>()),
      m_emfReader(std::make_unique<EMFSerialReader>()),
      m_correlator(std::make_unique<EMFCorrelator>()),
      m_recorder(std::make_unique<SessionRecorder>()),
      m_player(std::make_unique<SessionPlayer>()),
      m_radioMetrics(std::make_unique<VoiceMetricsRelay>()),
      m_receiverGap(std::make_unique<ReceiverGapWatch>())
{
    m_thread->setObjectName(QStringLiteral("SignalChain"));

    // The microphone detector hears the investigator at the microphone's 16 kHz.
    m_micDetector->setSource(VoiceSource::Investigator);
    m_micDetector->setSampleRate(16000);

    SweepEngine *sweep = m_sweepEngine.get();
    AudioDemodulator *demod = m_demodulator.get();
    VoiceActivityDetector *radio = m_radioDetector.get();
    WhisperTranscriber *transcriber = m_transcriber.get();
    EMFSerialReader *emf = m_emfReader.get();
    EMFCorrelator *correlator = m_correlator.get();
    AudioOutputManager *output = m_audioOutput.get();

    // The swept block's road. Receivers of one signal run in connection order: the playback
    // buffer is fed before anything else looks at the block. The sweep reads on its own
    // worker; its blocks are queued to the chain thread.
    connect(sweep, &SweepEngine::iqSamplesReady, demod, &AudioDemodulator::processIQSamples);
    // The blocks are demodulated at the rate the receiver delivers, which is the profile's only
    // when the receiver could take it.
    connect(sweep, &SweepEngine::sampleRateChanged, demod, &AudioDemodulator::setSdrSampleRate);
    // Through the output, which converts when the device runs at another rate than the profile.
    connect(demod, &AudioDemodulator::audioReady,
            [output](const auto &samples, double, quint32) { output->writeAudio(samples); });
    connect(demod, &AudioDemodulator::audioReady, radio, &VoiceActivityDetector::processAudio);
    // The transcriber only queues a detection for its own worker: it takes it on the chain
    // thread directly, so a busy window delays no transcription.
    m_radioToTranscriber = connect(radio, &VoiceActivityDetector::voiceDetected, transcriber,
                                   &WhisperTranscriber::onVoiceDetected, Qt::DirectConnection);
    connect(radio, &VoiceActivityDetector::voiceDetected, correlator, &EMFCorrelator::onVoiceDetected);
    connect(emf, &EMFSerialReader::spikeDetected, correlator, &EMFCorrelator::onEMFSpike);
    connect(emf, &EMFSerialReader::readingReceived, correlator, &EMFCorrelator::onEMFReading);
    connect(transcriber, &WhisperTranscriber::transcriptionReady, correlator,
            &EMFCorrelator::onTranscriptionReady, Qt::QueuedConnection);

    // The investigator's microphone: its own detector, whose detections are transcribed too.
    // Captured on the chain thread, so that a busy window loses none of the questions.
    VoiceActivityDetector *mic = m_micDetector.get();
    connect(m_microphone.get(), &MicrophoneInput::audioReady, mic,
            [mic](const std::vector<float> &samples, quint32 rate) { mic->processAudio(samples, 0.0, rate); });
    m_micToTranscriber = connect(mic, &VoiceActivityDetector::voiceDetected, transcriber,
                                 &WhisperTranscriber::onVoiceDetected, Qt::DirectConnection);

    // The recording hears the sweep's audio after playback and the radio detector, the radio
    // detector's events after the transcriber and the correlator.
    SessionRecorder *recorder = m_recorder.get();
    recorder->setApplicationVersion(programVersion());
    connect(demod, &AudioDemodulator::audioReady, recorder, &SessionRecorder::onAudioSamples);
    connect(emf, &EMFSerialReader::readingReceived, recorder, &SessionRecorder::onEMFReading);
    connect(emf, &EMFSerialReader::meterLost, recorder, &SessionRecorder::onMeterLost);
    connect(emf, &EMFSerialReader::meterBack, recorder, &SessionRecorder::onMeterBack);
    connect(radio, &VoiceActivityDetector::voiceDetected, recorder, &SessionRecorder::onVoiceDetected);
    connect(transcriber, &WhisperTranscriber::transcriptionReady, recorder, &SessionRecorder::onTranscriptionReady,
            Qt::QueuedConnection);
    connect(correlator, &EMFCorrelator::correlatedEventDetected, recorder, &SessionRecorder::onCorrelatedEvent);
    // A network receiver's lost link, marked once it is back: queued behind the audio of the
    // blocks before the gap, ahead of those after it.
    connect(sweep, &SweepEngine::networkReceiverRestored, recorder, &SessionRecorder::onNetworkReceiverGap);

    // A receiver that stops sending is noticed while the sweep runs, and the recording keeps
    // the gap.
    ReceiverGapWatch *gap = m_receiverGap.get();
    connect(
        sweep, &SweepEngine::iqSamplesReady, gap, [gap] { gap->samplesArrived(); }, Qt::DirectConnection);
    connect(sweep, &SweepEngine::runningChanged, gap, [gap](bool running) {
        if (running)
            gap->start();
        else
            gap->stop();
    });
    connect(gap, &ReceiverGapWatch::receiverStalled, recorder, &SessionRecorder::onReceiverStalled);
    connect(gap, &ReceiverGapWatch::receiverResumed, recorder, &SessionRecorder::onReceiverResumed);

    // Metrics come with every block; the window sees the newest once it has time for them.
    VoiceMetricsRelay *relay = m_radioMetrics.get();
    connect(radio, &VoiceActivityDetector::metricsUpdated, relay, &VoiceMetricsRelay::offer, Qt::DirectConnection);
    connect(relay, &VoiceMetricsRelay::metricsUpdated, this, &SignalChain::radioMetricsUpdated);

    connect(output, &AudioOutputManager::errorOccurred, this, &SignalChain::audioOutputFailed);
    wireSensors();
    // Recorded sessions are read on a worker of the reader's own, for review.
    m_sessionReader = std::make_unique<SessionFolderReader>();
    forwardToWindow();

    QObject *chainSide[] = {m_chainContext.get(), demod, output, radio, m_microphone.get(), mic, emf, correlator,
                            recorder};
    for (QObject *engine : chainSide)
        engine->moveToThread(m_thread.get());
    for (QObject *sensor : sensorObjects())
        sensor->moveToThread(m_thread.get());
    m_thread->start();
}

void SignalChain::wireSensors()
{
    // The hub has no parent and the sensors are shared with its registry; the chain moves them
    // to its thread with the other engines.
    m_sensorHub = std::make_unique<SensorHub>();
    m_emfSensor = std::make_shared<EmfMeterSensor>();
    m_radioVoiceSensor = std::make_shared<VoiceDetectorSensor>(VoiceSource::RadioSweep);
    m_micVoiceSensor = std::make_shared<VoiceDetectorSensor>(VoiceSource::Investigator);
    m_wirelessSensor = std::make_shared<WirelessEnvironmentSensor>();
    m_lightSensor = std::make_shared<AmbientLightSensor>();
    m_compassSensor = std::make_shared<CompassSensor>();
    SensorHub *hub = m_sensorHub.get();
    SessionRecorder *recorder = m_recorder.get();

    // Each sensor hears the engine it stands for.
    connect(m_emfReader.get(), &EMFSerialReader::readingReceived, m_emfSensor.get(), &EmfMeterSensor::onEMFReading);
    connect(m_emfReader.get(), &EMFSerialReader::connectionStateChanged, m_emfSensor.get(),
            &EmfMeterSensor::onMeterConnectionChanged);
    connect(m_radioDetector.get(), &VoiceActivityDetector::voiceDetected, m_radioVoiceSensor.get(),
            &VoiceDetectorSensor::onVoiceDetected);
    connect(m_micDetector.get(), &VoiceActivityDetector::voiceDetected, m_micVoiceSensor.get(),
            &VoiceDetectorSensor::onVoiceDetected);

    // The detectors are always there; the meter, the wireless environment and the machine's
    // own sensors join the registry once they have something to measure.
    for (const std::shared_ptr<SensorDevice> &sensor :
         {std::shared_ptr<SensorDevice>(m_radioVoiceSensor), std::shared_ptr<SensorDevice>(m_micVoiceSensor),
          std::shared_ptr<SensorDevice>(m_emfSensor), std::shared_ptr<SensorDevice>(m_wirelessSensor),
          std::shared_ptr<SensorDevice>(m_lightSensor), std::shared_ptr<SensorDevice>(m_compassSensor)})
        hub->registerWhenPresent(sensor);

    // An investigation runs while a recording does, and the recording keeps what it finds.
    connect(recorder, &SessionRecorder::recordingStarted, hub, &SensorHub::onRecordingStarted);
    connect(recorder, &SessionRecorder::recordingStopped, hub, &SensorHub::onRecordingStopped);
    connect(hub, &SensorHub::sessionStarted, recorder, &SessionRecorder::onInvestigationStarted);
    connect(hub, &SensorHub::sensorReadingReceived, recorder, &SessionRecorder::onSensorReading);
    connect(hub, &SensorHub::sensorAnomalyDetected, recorder, &SessionRecorder::onSensorAnomaly);
    connect(hub, &SensorHub::multiSensorAnomalyDetected, recorder, &SessionRecorder::onMultiSensorAnomaly);

    // The sensors are set up, and the devices attached looked for (so that they are known when
    // a recording starts, for its session.json), on the chain thread, once it runs.
    QMetaObject::invokeMethod(hub, "startSensors", Qt::QueuedConnection, Q_ARG(int, kDeviceRescanMs));
}

void SignalChain::forwardToWindow()
{
    // Direct, so that each receiver of the chain's signal is called (or queued) where and when
    // a receiver of the engine's signal would be: last, after the chain's own wiring.
    const auto forward = [this](auto *engine, auto engineSignal, auto chainSignal) {
        connect(engine, engineSignal, this, chainSignal, Qt::DirectConnection);
    };
    forward(m_sweepEngine.get(), &SweepEngine::sweepStatusUpdated, &SignalChain::sweepStatusUpdated);
    forward(m_sweepEngine.get(), &SweepEngine::errorOccurred, &SignalChain::sweepErrorOccurred);
    forward(m_sweepEngine.get(), &SweepEngine::holdChanged, &SignalChain::holdChanged);
    forward(m_sweepEngine.get(), &SweepEngine::runningChanged, &SignalChain::sweepRunningChanged);
    forward(m_receiverGap.get(), &ReceiverGapWatch::receiverStalled, &SignalChain::receiverStalled);
    forward(m_receiverGap.get(), &ReceiverGapWatch::receiverResumed, &SignalChain::receiverResumed);
    forward(m_sweepEngine.get(), &SweepEngine::streamHealthChanged, &SignalChain::streamHealthChanged);
    forward(m_sweepEngine.get(), &SweepEngine::networkReceiverLost, &SignalChain::networkReceiverLost);
    forward(m_sweepEngine.get(), &SweepEngine::networkReceiverRestored, &SignalChain::networkReceiverRestored);
    forward(m_demodulator.get(), &AudioDemodulator::audioReady, &SignalChain::radioAudioReady);
    forward(m_radioDetector.get(), &VoiceActivityDetector::voiceDetected, &SignalChain::voiceDetected);
    forward(m_transcriber.get(), &WhisperTranscriber::transcriptionReady, &SignalChain::transcriptionReady);
    forward(m_correlator.get(), &EMFCorrelator::correlatedEventDetected, &SignalChain::correlatedEventDetected);
    forward(m_emfReader.get(), &EMFSerialReader::readingReceived, &SignalChain::emfReadingReceived);
    forward(m_emfReader.get(), &EMFSerialReader::spikeDetected, &SignalChain::emfSpikeDetected);
    forward(m_emfReader.get(), &EMFSerialReader::connectionStateChanged, &SignalChain::emfConnectionChanged);
    forward(m_emfReader.get(), &EMFSerialReader::meterLost, &SignalChain::emfMeterLost);
    forward(m_emfReader.get(), &EMFSerialReader::meterBack, &SignalChain::emfMeterBack);
    forward(m_audioOutput.get(), &AudioOutputManager::streamRateFallbackUsed,
            &SignalChain::audioStreamRateFallbackUsed);
    forward(m_microphone.get(), &MicrophoneInput::audioReady, &SignalChain::microphoneAudioReady);
    forward(m_microphone.get(), &MicrophoneInput::errorOccurred, &SignalChain::microphoneFailed);
    forward(m_recorder.get(), &SessionRecorder::writeFailed, &SignalChain::recordingWriteFailed);
    forward(m_recorder.get(), &SessionRecorder::summaryFull, &SignalChain::recordingSummaryFull);
    forward(m_player.get(), &SessionPlayer::sessionLoaded, &SignalChain::sessionLoaded);
    forward(m_player.get(), &SessionPlayer::loadError, &SignalChain::sessionLoadFailed);
    forward(m_sessionReader.get(), &SessionFolderReader::finished, &SignalChain::sessionRead);
    forward(m_sessionReader.get(), &SessionFolderReader::failed, &SignalChain::sessionReadFailed);
    SensorHub *hub = m_sensorHub.get();
    forward(hub, &SensorHub::sensorsChanged, &SignalChain::sensorsChanged);
    forward(hub, &SensorHub::sensorReadingReceived, &SignalChain::sensorReadingReceived);
    forward(hub, &SensorHub::devicesChanged, &SignalChain::devicesChanged);
    forward(hub, &SensorHub::statusSummary, &SignalChain::sensorStatusSummary);
    forward(hub, &SensorHub::sessionStarted, &SignalChain::investigationStarted);
    forward(hub, &SensorHub::multiSensorAnomalyDetected, &SignalChain::multiSensorAnomalyDetected);
}

QList<QObject *> SignalChain::sensorObjects() const
{
    return {m_sensorHub.get(),     m_emfSensor.get(),      m_radioVoiceSensor.get(), m_micVoiceSensor.get(),
            m_wirelessSensor.get(), m_lightSensor.get(), m_compassSensor.get()};
}

SignalChain::~SignalChain()
{
    // Its jobs still running deliver nothing once it is gone.
    m_wirelessScanner.reset();
    shutdown();
    // The hub first: its investigation ends and the machine's sensors are released while the
    // engines that feed it still exist; all of them on the chain thread, where they run.
    onChainThread([this] {
        m_sensorHub.reset();
        m_compassSensor.reset();
        m_lightSensor.reset();
        m_wirelessSensor.reset();
        m_micVoiceSensor.reset();
        m_radioVoiceSensor.reset();
        m_emfSensor.reset();
    });
    // Nothing may enter the transcriber from the chain thread while it goes.
    onChainThread([this] {
        disconnect(m_radioToTranscriber);
        disconnect(m_micToTranscriber);
    });
    m_player.reset();
    destroyOnItsThread(m_recorder);
    destroyOnItsThread(m_correlator);
    destroyOnItsThread(m_emfReader);
    m_transcriber.reset();
    destroyOnItsThread(m_micDetector);
    destroyOnItsThread(m_microphone);
    destroyOnItsThread(m_radioDetector);
    destroyOnItsThread(m_audioOutput);
    destroyOnItsThread(m_demodulator);
    m_thread->quit();
    m_thread->wait();
    m_chainContext.reset();
    m_sweepEngine.reset();
    m_receiverGap.reset();
    m_radioMetrics.reset();
    m_sessionReader.reset();
}

template <typename Engine>
void SignalChain::destroyOnItsThread(std::unique_ptr<Engine> &engine)
{
    // Timers, serial notifiers and open files are released on the thread that uses them.
    if (!m_thread->isRunning()) {
        engine.reset();
        return;
    }
    Engine *raw = engine.release();
    QMetaObject::invokeMethod(m_chainContext.get(), [raw] { delete raw; }, Qt::BlockingQueuedConnection);
}

void SignalChain::applyProfile(const SweepProfile &profile)
{
    m_sweepEngine->setProfile(profile);
    // What the receiver accepted (read back), not what the profile asked for.
    const double sdrRate = m_sweepEngine->sampleRate();
    {
        // Only the newest profile of a burst reaches the chain thread: reopening the audio
        // output for each one in turn would keep that thread from the blocks.
        const std::lock_guard<std::mutex> lock(m_chainProfileMutex);
        m_chainProfile = std::make_unique<const SweepProfile>(profile);
        m_chainProfileSdrRate = sdrRate;
    }
    if (m_chainProfileQueued.exchange(true))
        return;
    postToChainThread([this] {
        std::unique_ptr<const SweepProfile> newest;
        double rate = 0.0;
        {
            const std::lock_guard<std::mutex> lock(m_chainProfileMutex);
            m_chainProfileQueued.store(false);
            newest = std::move(m_chainProfile);
            rate = m_chainProfileSdrRate;
        }
        if (newest)
            applyProfileOnChainThread(*newest, rate);
    });
}

void SignalChain::applyProfileOnChainThread(const SweepProfile &profile, double sdrRate)
{
    {
        m_demodulator->setAudioSampleRate(profile.audioSampleRate());
        m_demodulator->setSdrSampleRate(sdrRate);
        // Each step is heard through its band's channel bandwidth, WFM with the profile's de-emphasis.
        m_demodulator->setBands(profile.bands());
        m_demodulator->setDeemphasisUs(profile.deemphasisUs());
        // How far a broadcast step without a carrier is quieted.
        m_demodulator->setSoftMuteDepthDb(profile.softMuteDb());
        m_radioDetector->setSampleRate(profile.audioSampleRate());
        // The output follows the profile's audio rate: 16 kHz audio played at 48 kHz would run
        // three times too fast. An output that failed or was lost is tried again here.
        m_audioOutput->setSourceSampleRate(profile.audioSampleRate());
    }
}

bool SignalChain::openAudioOutput()
{
    const unsigned int rate = m_sweepEngine->currentProfile().audioSampleRate();
    return onChainThread([this, rate] { return m_audioOutput->initialize(rate, kFramesPerBuffer); });
}

bool SignalChain::startPlayback()
{
    m_playbackWanted.store(true);
    return onChainThread([this] {
        // A device that was missing at start-up, refused the last rate or was lost gets another
        // chance here.
        if (!m_audioOutput->isPlaying())
            m_audioOutput->start();
        return m_audioOutput->isPlaying();
    });
}

bool SignalChain::startSweep()
{
    m_sweepEngine->startSweep();
    return m_sweepEngine->isSweeping();
}

void SignalChain::stopSweep()
{
    m_sweepEngine->stopSweep();
    requestPlayback(false);
    // A voice heard on the last visit is announced now, not when the next sweep begins.
    postToChainThread([this] { m_radioDetector->finishEpisode(); });
}

void SignalChain::requestPlayback(bool playing)
{
    m_playbackWanted.store(playing);
    // One reconciliation waits at a time, and it does what the newest request asks: a burst of
    // START and STOP opens or closes the device once, not once per click.
    if (m_playbackQueued.exchange(true))
        return;
    postToChainThread([this] {
        m_playbackQueued.store(false);
        const bool wanted = m_playbackWanted.load();
        if (wanted && !m_audioOutput->isPlaying())
            m_audioOutput->start(); // a device missing at start-up or lost gets another chance
        else if (!wanted && m_audioOutput->isPlaying())
            m_audioOutput->stop();
    });
}

void SignalChain::setVolume(float volume)
{
    // The callback reads the volume lock-free; it may be set from any thread.
    m_audioOutput->setVolume(volume);
}

bool SignalChain::startRecording(const QString &sessionDir, const InvestigationSession &session, QString *reason)
{
    return onChainThread([&] {
        InvestigationSession swept = session;
        swept.sweep = sweepSettingsJson(m_sweepEngine->currentProfile(), m_sweepEngine->dwellTimeMs(),
                                        m_sweepEngine->gainDb(), m_transcriber->modelPath());
        const bool started = m_recorder->startRecording(sessionDir, swept);
        if (!started && reason)
            *reason = m_recorder->lastStartError();
        return started;
    });
}

bool SignalChain::updateSessionDetails(const InvestigationSession &details)
{
    return onChainThread([this, &details] { return m_recorder->updateDetails(details); });
}

void SignalChain::stopRecording()
{
    onChainThread([this] { m_recorder->stopRecording(); });
}

void SignalChain::setCaptureMode(const QString &mode)
{
    onChainThread([this, &mode] { m_recorder->setCaptureMode(mode); });
}

void SignalChain::setEmfSpikeRule(const EMFSpikeRule &rule)
{
    onChainThread([this, &rule] {
        m_emfReader->setSpikeRule(rule);
        m_recorder->setEmfSpikeRule(rule);
    });
}

bool SignalChain::connectEmfMeter(const QString &portName)
{
    return onChainThread([this, &portName] {
        if (!m_emfReader->connectDevice(portName, 115200))
            return false;
        m_emfReader->startReading();
        return true;
    });
}

void SignalChain::disconnectEmfMeter()
{
    onChainThread([this] { m_emfReader->disconnectDevice(); });
}

bool SignalChain::startMicrophone()
{
    return onChainThread([this] { return m_microphone->start(); });
}

void SignalChain::stopMicrophone()
{
    onChainThread([this] {
        m_microphone->stop();
        m_micDetector->finishEpisode(); // a question cut short by the stop is still one
    });
}

EmfCapabilities SignalChain::emfCapabilities() const
{
    return onChainThread([this] { return m_emfReader->capabilities(); });
}

QList<SdrDeviceInfo> SignalChain::sdrDevices()
{
    return SweepEngine::enumerateDevices();
}

bool SignalChain::openSdrDevice(const SdrDeviceInfo &device)
{
    return m_sweepEngine->openDevice(device);
}

void SignalChain::closeSdrDevice()
{
    m_sweepEngine->closeDevice();
}

qint64 SignalChain::receiverSilenceMs() const
{
    return m_receiverGap->silenceMs();
}

bool SignalChain::isSdrDeviceOpen() const
{
    return m_sweepEngine->isDeviceOpen();
}

SdrDeviceInfo SignalChain::sdrDeviceInfo() const
{
    return m_sweepEngine->currentDeviceInfo();
}

SdrCapabilities SignalChain::sdrCapabilities() const
{
    return m_sweepEngine->capabilities();
}

double SignalChain::sdrSampleRate() const
{
    return m_sweepEngine->sampleRate();
}

bool SignalChain::isSweeping() const
{
    return m_sweepEngine->isSweeping();
}

void SignalChain::stopSweepOnly()
{
    m_sweepEngine->stopSweep();
}

SweepProfile SignalChain::currentProfile() const
{
    return m_sweepEngine->currentProfile();
}

void SignalChain::setDwellTimeMs(unsigned int ms)
{
    m_sweepEngine->setDwellTimeMs(ms);
}

unsigned int SignalChain::dwellTimeMs() const
{
    return m_sweepEngine->dwellTimeMs();
}

void SignalChain::setGain(double gainDb)
{
    m_sweepEngine->setGain(gainDb);
}

double SignalChain::gainDb() const
{
    return m_sweepEngine->gainDb();
}

void SignalChain::setLockouts(const QVector<double> &freqsHz)
{
    m_sweepEngine->setLockouts(freqsHz);
}

void SignalChain::setSweepOrder(SweepOrder order, bool randomized)
{
    m_sweepEngine->setOrder(order, randomized);
}

bool SignalChain::isHolding() const
{
    return m_sweepEngine->isHolding();
}

void SignalChain::hold()
{
    m_sweepEngine->hold();
}

void SignalChain::resume()
{
    m_sweepEngine->resume();
}

void SignalChain::stepHeld(int delta)
{
    m_sweepEngine->stepHeld(delta);
}

bool SignalChain::loadModel(const QString &path)
{
    return m_transcriber->loadModel(path);
}

void SignalChain::unloadModel()
{
    m_transcriber->unloadModel();
}

bool SignalChain::isModelLoaded() const
{
    return m_transcriber->isModelLoaded();
}

QString SignalChain::modelPath() const
{
    return m_transcriber->modelPath();
}

QString SignalChain::lastModelLoadError() const
{
    return m_transcriber->lastLoadError();
}

bool SignalChain::isRecording() const
{
    return m_recorder->isRecording();
}

QString SignalChain::sessionDirectory() const
{
    return m_recorder->sessionDirectory();
}

QList<EmfPortInfo> SignalChain::emfPorts()
{
    return EMFSerialReader::enumerateDevices();
}

bool SignalChain::isEmfMeterConnected() const
{
    return m_emfReader->isConnected();
}

bool SignalChain::isEmfMeterTrusted() const
{
    return m_emfReader->isMeterTrusted();
}

bool SignalChain::isMicrophoneRunning() const
{
    // The running flag is atomic: safe from any thread.
    return m_microphone->isRunning();
}

QString SignalChain::microphoneDeviceName() const
{
    return onChainThread([this] { return m_microphone->deviceName(); });
}

MicCapabilities SignalChain::probeMicrophone()
{
    return MicrophoneInput::probeDefaultDevice();
}

bool SignalChain::openSession(const QString &folder)
{
    if (!m_player->loadSession(folder))
        return false;
    m_sessionReader->read(folder);
    return true;
}

void SignalChain::announceSensorState()
{
    // As every other request to the hub: queued to its thread.
    QMetaObject::invokeMethod(m_sensorHub.get(), &SensorHub::announceState, Qt::QueuedConnection);
}

void SignalChain::watchWirelessEnvironment()
{
    m_wirelessScanner = std::make_unique<WirelessScanner>();
    // The RF label first, then the hub's wireless sensor, which is a sensor of the hub too.
    connect(m_wirelessScanner.get(), &WirelessScanner::snapshot, this, &SignalChain::wirelessSnapshot,
            Qt::DirectConnection);
    connect(m_wirelessScanner.get(), &WirelessScanner::snapshot, m_wirelessSensor.get(),
            &WirelessEnvironmentSensor::onSnapshot);
}

void SignalChain::startWirelessScan(int intervalMs)
{
    if (m_wirelessScanner)
        m_wirelessScanner->start(intervalMs);
}

void SignalChain::stopWatchingWirelessEnvironment()
{
    m_wirelessScanner.reset();
}

void SignalChain::silence()
{
    QObject *here[] = {m_sweepEngine.get(), m_transcriber.get(), m_player.get(), m_radioMetrics.get(),
                       m_receiverGap.get(), this};
    for (QObject *engine : here)
        engine->blockSignals(true);
    onChainThread([this] {
        QObject *chainSide[] = {m_demodulator.get(), m_audioOutput.get(), m_radioDetector.get(), m_microphone.get(),
                                m_micDetector.get(), m_emfReader.get(), m_correlator.get(), m_recorder.get()};
        for (QObject *engine : chainSide)
            engine->blockSignals(true);
        for (QObject *sensor : sensorObjects())
            sensor->blockSignals(true);
    });
}

void SignalChain::shutdown()
{
    m_sweepEngine->stopSweep();
    onChainThread([this] { m_audioOutput->shutdown(); });
    disconnectEmfMeter();
    stopMicrophone();
}

} // namespace vesk::halvane
