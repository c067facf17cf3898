#pragma once

#include "common/EMFReading.h"
#include "common/TranscriptionResult.h"
#include "common/VoiceDetectionEvent.h"

#include <QMetaType>
#include <QtGlobal>

namespace vesk::halvane {

// An EMF spike and a radio-sweep voice detection close together in time, scored.
struct CorrelatedEvent
{
    double timestamp = 0.0; // midpoint of the pair, in seconds on the meter connection's clock
    EMFReading emfReading;
    VoiceDetectionEvent voiceEvent;
    TranscriptionResult transcription; // default-constructed when none is attached
    bool hasTranscription = false;
    float correlationScore = 0.0f;
    double timeDeltaMs = 0.0; // how far apart spike and voice were
    double steadyTimeSec = 0.0; // midpoint of the pair on the process-wide steady clock
    // 1 for the first event the correlator made (since its last reset); a re-announcement
    // with a late transcription carries the same number. 0: not made by a correlator.
    quint64 eventNumber = 0;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::CorrelatedEvent)
