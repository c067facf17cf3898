// Records into a session folder for tst_sessioncrash.
//   vesk-session-writer live <dir>   records generated live input in real time until killed,
//                                    printing "tick N" every 100 ms
//   vesk-session-writer fill <dir>   writes events, 400 KB of sweep audio and more events,
//                                    stops, and prints "FAILED <message>" per writeFailed
//   vesk-session-writer summaries <dir>   10 correlated events, a second for the summaries
//                                    to be saved, then 212 more and a stop (each event is a
//                                    summary entry of about 306 bytes and an event line of
//                                    about 286: 222 of them pass 64 KiB as a summary only)
//   vesk-session-writer snippets <dir>    5 detections with 2 s snippets, then a stop
#include "session/SessionRecorder.h"
#include "tests/session/SessionRecords.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <cstdio>

using namespace vesk::halvane;
using namespace vesk::halvane::test;

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    SessionRecorder recorder;
    QObject::connect(&recorder, &SessionRecorder::writeFailed,
                     [](const QString &message) { say("FAILED " + message.toUtf8()); });
    InvestigationSession session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("Live Investigation");
    session.startTime = QDateTime::currentDateTime();
    if (!recorder.startRecording(args.at(2), session))
        return 1;

    if (args.at(1) == QLatin1String("summaries")) {
        const auto correlate = [&recorder](int i) {
            CorrelatedEvent event;
            event.timestamp = i;
            event.correlationScore = 0.8f;
            event.hasTranscription = true;
            event.transcription.text = QStringLiteral("is anyone here with us tonight");
            recorder.onCorrelatedEvent(event);
        };
        for (int i = 0; i < 10; ++i)
            correlate(i);
        QTimer::singleShot(1500, &app, [&] {
            for (int i = 10; i < 222; ++i)
                correlate(i);
            recorder.stopRecording();
            say("DONE");
            app.quit();
        });
        return app.exec();
    }
    if (args.at(1) == QLatin1String("snippets")) {
        for (int i = 0; i < 5; ++i)
            recorder.onVoiceDetected(voiceAt(i));
        recorder.stopRecording();
        say("DONE");
        return 0;
    }
    if (args.at(1) == QLatin1String("fill")) {
        for (int i = 0; i < 5; ++i) {
            recorder.onVoiceDetected(voiceAt(i, 160));
            recorder.onEMFReading(readingAt(i));
        }
        const std::vector<float> block(2048, 0.25f);
        for (int i = 0; i < 100; ++i)
            recorder.onAudioSamples(block, 1e8, 48000);
        for (int i = 5; i < 10; ++i) {
            recorder.onVoiceDetected(voiceAt(i, 160));
            recorder.onEMFReading(readingAt(i));
        }
        recorder.stopRecording();
        say("DONE");
        return 0;
    }

    // Live: 100 ms of 48 kHz audio and an EMF reading per tick, a detection with a 2 s
    // snippet every 5 ticks, a transcription and a correlated event every 10.
    int tick = 0;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++tick;
        const double now = tick * 0.1;
        std::vector<float> block(4800);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = 0.3f * float(std::sin(0.05 * double(i)));
        recorder.onAudioSamples(block, 1e8, 48000);
        recorder.onEMFReading(readingAt(now));
        if (tick % 5 == 0)
            recorder.onVoiceDetected(voiceAt(now, 32000));
        if (tick % 10 == 0) {
            recorder.onTranscriptionReady(transcriptionAt(now));
            CorrelatedEvent event;
            event.timestamp = now;
            recorder.onCorrelatedEvent(event);
        }
        say("tick " + QByteArray::number(tick));
    });
    timer.start();
    return app.exec();
}
