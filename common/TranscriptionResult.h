#pragma once

#include "common/VoiceDetectionEvent.h"

#include <QMetaType>
#include <QString>
#include <cstdint>

namespace vesk::halvane {

struct TranscriptionResult
{
    QString text;
    double timestamp = 0.0; // the voice event's audio-clock timestamp
    double freqHz = 0.0;
    float vadConfidence = 0.0f;
    float whisperProbability = 0.0f;
    QString language;
    std::int64_t processingTimeMs = 0;
    VoiceSource source = VoiceSource::RadioSweep;
    double steadyTimeSec = 0.0; // the voice event's steady-clock time
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::TranscriptionResult)
