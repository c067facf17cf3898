#pragma once

// Generated records of a live session, as the detector, the transcriber and the meter would
// deliver them: for the crash-test writer and the recorder benchmark.
#include "common/EMFReading.h"
#include "common/TranscriptionResult.h"
#include "common/VoiceDetectionEvent.h"

#include <QVector>

#include <cmath>

namespace vesk::halvane::test {

// A radio voice detection with a snippet of `snippetSamples` (2 s at 16 kHz by default).
inline VoiceDetectionEvent voiceAt(double seconds, int snippetSamples = 32000)
{
    VoiceDetectionEvent event;
    event.timestamp = seconds;
    event.freqHz = 101.5e6;
    event.confidence = 0.75f;
    event.audioSnippet = QVector<float>(snippetSamples, 0.25f);
    return event;
}

inline TranscriptionResult transcriptionAt(double seconds)
{
    TranscriptionResult result;
    result.text = QStringLiteral("is anyone here with us tonight");
    result.timestamp = seconds;
    result.freqHz = 101.5e6;
    result.language = QStringLiteral("en");
    result.processingTimeMs = 812;
    return result;
}

// A meter that reports only the magnetic field, as the GQ EMF-390 does.
inline EMFReading readingAt(double seconds)
{
    EMFReading reading;
    reading.timestamp = seconds;
    reading.emfMilligauss = 1.0 + std::fmod(seconds, 3.0);
    reading.efVm = std::nan("");
    reading.rfMwCm2 = std::nan("");
    return reading;
}

} // namespace vesk::halvane::test
