/*
 * Turns each VoiceDetectionEvent received while capturing into one reading, scored from the
 * event's confidence. The source fixed at construction picks the name, the category and whether
 * the frequency is recorded.
 */
#include "sensors/VoiceDetectorSensor.h"

#include "sensors/AnomalyScores.h"

#include <QJsonObject>

namespace vesk::halvane {

VoiceDetectorSensor::VoiceDetectorSensor(VoiceSource source, QObject *parent)
    : RelaySensor(true, parent)
    , m_source(source)
{
    // Registered so that events can arrive through queued connections from the detector's thread.
    qRegisterMetaType<VoiceDetectionEvent>("vesk::halvane::VoiceDetectionEvent");
}

QString VoiceDetectorSensor::name() const
{
    return m_source == VoiceSource::Investigator ? QStringLiteral("Investigator Microphone")
                                                 : QStringLiteral("Radio Voice Detector");
}

SensorCategory VoiceDetectorSensor::category() const
{
    return m_source == VoiceSource::Investigator ? SensorCategory::AudioCapture : SensorCategory::RFReceiver;
}

void VoiceDetectorSensor::onVoiceDetected(const VoiceDetectionEvent &event)
{
    // Events outside capture are dropped; nothing is buffered for a later capture.
    if (!isCapturing())
        return;
    QJsonObject data{{QStringLiteral("confidence"), double(event.confidence)},
                     {QStringLiteral("energy_db"), double(event.energyDb)},
                     {QStringLiteral("detector_time"), event.timestamp}};
    // Investigator events leave the frequency out even if it is set.
    if (m_source == VoiceSource::RadioSweep)
        data.insert(QStringLiteral("frequency_hz"), event.freqHz);
    buildReading(data, anomalyscore::voiceScore(event.confidence));
}

} // namespace vesk::halvane
