#include "app/SignalChain.h"

#include "audio/AudioDemodulator.h"
#include "audio/AudioOutputManager.h"
#include "audio/MicrophoneInput.h"
#include "emf/EMFCorrelator.h"
#include "emf/EMFSerialReader.h"
#include "app/Version.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepProfile.h"
#include "speech/VoiceActivityDetector.h"
#include "session/SessionPlayer.h"
#include "session/SessionRecorder.h"
#include "speech/WhisperTranscriber.h"
#include "sensors/AmbientLightSensor.h"
#include "sensors/CompassSensor.h"
#include "sensors/EmfMeterSensor.h"
#include "sensors/SensorHub.h"
#include "sensors/VoiceDetectorSensor.h"
#include "sensors/WirelessEnvironmentSensor.h"

namespace vesk::halvane {

SignalChain::SignalChain(QObject *parent)
    : QObject(parent),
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
      m_player(std::make_unique<SessionPlayer>())
{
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
    // buffer is fed before anything else looks at the block.
    connect(sweep, &SweepEngine::iqSamplesReady, demod, &AudioDemodulator::processIQSamples);
    // Through the output, which converts when the device runs at another rate than the profile.
    connect(demod, &AudioDemodulator::audioReady,
            [output](const auto &samples, double, quint32) { output->writeAudio(samples); });
    connect(demod, &AudioDemodulator::audioReady, radio, &VoiceActivityDetector::processAudio);
    connect(radio, &VoiceActivityDetector::voiceDetected, transcriber, &WhisperTranscriber::onVoiceDetected);
    connect(radio, &VoiceActivityDetector::voiceDetected, correlator, &EMFCorrelator::onVoiceDetected);
    connect(emf, &EMFSerialReader::spikeDetected, correlator, &EMFCorrelator::onEMFSpike);
    connect(emf, &EMFSerialReader::readingReceived, correlator, &EMFCorrelator::onEMFReading);
    connect(transcriber, &WhisperTranscriber::transcriptionReady, correlator,
            &EMFCorrelator::onTranscriptionReady);

    // The investigator's microphone: its own detector, whose detections are transcribed too.
    VoiceActivityDetector *mic = m_micDetector.get();
    connect(m_microphone.get(), &MicrophoneInput::audioReady, mic,
            [mic](const std::vector<float> &samples, quint32 rate) { mic->processAudio(samples, 0.0, rate); });
    connect(mic, &VoiceActivityDetector::voiceDetected, transcriber, &WhisperTranscriber::onVoiceDetected);

    // The recording hears the sweep's audio after playback and the radio detector, the radio
    // detector's events after the transcriber and the correlator.
    SessionRecorder *recorder = m_recorder.get();
    recorder->setApplicationVersion(programVersion());
    connect(demod, &AudioDemodulator::audioReady, recorder, &SessionRecorder::onAudioSamples);
    connect(emf, &EMFSerialReader::readingReceived, recorder, &SessionRecorder::onEMFReading);
    connect(radio, &VoiceActivityDetector::voiceDetected, recorder, &SessionRecorder::onVoiceDetected);
    connect(transcriber, &WhisperTranscriber::transcriptionReady, recorder, &SessionRecorder::onTranscriptionReady);
    connect(correlator, &EMFCorrelator::correlatedEventDetected, recorder, &SessionRecorder::onCorrelatedEvent);

    connect(m_audioOutput.get(), &AudioOutputManager::errorOccurred, this, &SignalChain::audioOutputFailed);
    wireSensors();
}

void SignalChain::wireSensors()
{
    // The hub has no parent and the sensors are shared with its registry: whoever runs the
    // chain on another thread moves sensorObjects() along with the other engines.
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
    // a recording starts, for its session.json), on the thread the hub runs on, once it runs.
    QMetaObject::invokeMethod(hub, "startSensors", Qt::QueuedConnection, Q_ARG(int, kDeviceRescanMs));
}

QList<QObject *> SignalChain::sensorObjects() const
{
    return {m_sensorHub.get(),     m_emfSensor.get(),      m_radioVoiceSensor.get(), m_micVoiceSensor.get(),
            m_wirelessSensor.get(), m_lightSensor.get(), m_compassSensor.get()};
}

SignalChain::~SignalChain()
{
    shutdown();
    // The hub first: its investigation ends and the machine's sensors are released while the
    // engines that feed it still exist.
    m_sensorHub.reset();
    m_compassSensor.reset();
    m_lightSensor.reset();
    m_wirelessSensor.reset();
    m_micVoiceSensor.reset();
    m_radioVoiceSensor.reset();
    m_emfSensor.reset();
    m_player.reset();
    m_recorder.reset();
    m_correlator.reset();
    m_emfReader.reset();
    m_transcriber.reset();
    m_micDetector.reset();
    m_microphone.reset();
    m_radioDetector.reset();
    m_audioOutput.reset();
    m_demodulator.reset();
    m_sweepEngine.reset();
}

void SignalChain::applyProfile(const SweepProfile &profile)
{
    m_sweepEngine->setProfile(profile);
    m_demodulator->setAudioSampleRate(profile.audioSampleRate());
    m_demodulator->setSdrSampleRate(profile.sdrSampleRate());
    // Each step is heard through its band's channel bandwidth, WFM with the profile's de-emphasis.
    m_demodulator->setBands(profile.bands());
    m_demodulator->setDeemphasisUs(profile.deemphasisUs());
    m_radioDetector->setSampleRate(profile.audioSampleRate());
    // The output follows the profile's audio rate: 16 kHz audio played at 48 kHz would run
    // three times too fast. An output that failed or was lost is tried again here.
    m_audioOutput->setSourceSampleRate(profile.audioSampleRate());
}

bool SignalChain::openAudioOutput()
{
    return m_audioOutput->initialize(m_sweepEngine->currentProfile().audioSampleRate(), kFramesPerBuffer);
}

bool SignalChain::startPlayback()
{
    // A device that was missing at start-up, refused the last rate or was lost gets another
    // chance here.
    if (!m_audioOutput->isPlaying())
        m_audioOutput->start();
    return m_audioOutput->isPlaying();
}

bool SignalChain::startSweep()
{
    m_sweepEngine->startSweep();
    return m_sweepEngine->isSweeping();
}

void SignalChain::stopSweep()
{
    m_sweepEngine->stopSweep();
    m_audioOutput->stop();
}

void SignalChain::setVolume(float volume)
{
    m_audioOutput->setVolume(volume);
}

void SignalChain::silence()
{
    QObject *engines[] = {m_sweepEngine.get(), m_demodulator.get(), m_audioOutput.get(),
                                m_radioDetector.get(), m_microphone.get(), m_micDetector.get(),
                                m_transcriber.get(), m_emfReader.get(), m_correlator.get(),
                                m_recorder.get(), m_player.get(), this};
    for (QObject *engine : engines)
        engine->blockSignals(true);
    for (QObject *sensor : sensorObjects())
        sensor->blockSignals(true);
}

void SignalChain::shutdown()
{
    m_sweepEngine->stopSweep();
    m_audioOutput->shutdown();
    m_emfReader->disconnectDevice();
    m_microphone->stop();
}

} // namespace vesk::halvane
