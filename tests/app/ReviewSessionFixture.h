/*
 * Builds an in-memory recorded session for review tests, with real WAV files on disk for the first
 * voice event's snippet and for the sweep. writeToneWav writes a half-amplitude sine of a given
 * length. reviewFixture fills in the readings, events and paths and calls writeToneWav twice, so
 * folder must be writable.
 */
#pragma once

// A small recorded session built in memory, with real WAV files for its snippets and sweep.
#include "common/RecordedSession.h"
#include "session/WavFileWriter.h"

#include <QDir>
#include <QString>

#include <cmath>
#include <memory>
#include <vector>

namespace vesk::halvane::test {

inline bool writeToneWav(const QString &path, unsigned rate, double seconds, double hz)
{
    WavFileWriter writer;
    if (!writer.open(path, false) || !writer.writeHeader(rate))
        return false;
    // The sample count is rate times seconds, truncated: 16000 Hz for 1.0 s gives 16000 samples,
    // and for 60 s gives 960000.
    std::vector<float> samples(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * float(std::sin(2.0 * M_PI * hz * double(i) / rate));
    return writer.appendSamples(samples.data(), samples.size()) && writer.finish();
}

// 60 s of readings every 0.1 s; 3 voice detections (the first with a snippet), 2
// transcriptions (one full of markup), 2 spikes and 1 correlated event.
inline std::shared_ptr<RecordedSession> reviewFixture(const QString &folder)
{
    auto session = std::make_shared<RecordedSession>();
    session->directory = folder;
    session->name = QStringLiteral("Cellar <night> & \"more\"");
    session->durationSeconds = 60.0;
    // Readings at i*0.1 s for i from 0 to 599 cover 0 to 59.9 s. The third field is true only at
    // indices 200 and 450, that is 20.0 s and 45.0 s, the times of the two EmfSpike events below.
    for (int i = 0; i < 600; ++i)
        session->emf.push_back({i * 0.1, 2.0 + std::sin(i * 0.05), i == 200 || i == 450});
    // Those two readings take the spike events' scores, 40 and 25, instead of the smooth baseline
    // of 2 plus or minus 1.
    session->emf[200].milligauss = 40.0;
    session->emf[450].milligauss = 25.0;
    const auto add = [&](RecordedEventKind kind, double t, double score, const QString &text = {}) {
        RecordedEvent event;
        event.kind = kind;
        event.sessionTime = t;
        event.score = score;
        event.text = text;
        // Only voice events carry a frequency; every other kind records 0.
        event.frequencyHz = kind == RecordedEventKind::Voice ? 98.1e6 : 0.0;
        session->events.push_back(event);
    };
    add(RecordedEventKind::Voice, 5.0, 0.8);
    add(RecordedEventKind::Transcription, 5.5, 0.7, QStringLiteral("hello\x1b[31m there\x07"));
    add(RecordedEventKind::Voice, 19.9, 0.9);
    add(RecordedEventKind::EmfSpike, 20.0, 40.0);
    add(RecordedEventKind::Correlated, 20.0, 0.95);
    add(RecordedEventKind::Transcription, 20.5, 0.6, QStringLiteral("<b>get out</b> & <script>x</script>"));
    add(RecordedEventKind::EmfSpike, 45.0, 25.0);
    add(RecordedEventKind::Voice, 50.0, 0.5);
    QDir().mkpath(folder + QStringLiteral("/audio_snippets"));
    session->events[0].snippetPath = folder + QStringLiteral("/audio_snippets/snippet_5.wav");
    writeToneWav(session->events[0].snippetPath, 16000, 1.0, 440.0);
    session->sweepWavPath = folder + QStringLiteral("/audio_sweep.wav");
    writeToneWav(session->sweepWavPath, 16000, 60.0, 440.0);
    return session;
}

} // namespace vesk::halvane::test
