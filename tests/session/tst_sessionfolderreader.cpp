// The review's reader of session folders: folders the recorder made, the tail of a killed
// recording, damaged and hostile folders, and the reading on a worker thread.
#include "session/SessionFolderLoader.h"
#include "session/SessionFolderReader.h"
#include "session/SessionRecorder.h"
#include "tests/session/SessionRecords.h"
#include "tests/support/SyntheticSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::halvane;

namespace {

struct KindCounts
{
    int voice = 0;
    int transcriptions = 0;
    int spikes = 0;
    int correlated = 0;
    int multiSensor = 0;
};

// Makes one pass over the events and adds one to exactly one counter per event, because the switch
// covers each of the five kinds shown.
KindCounts countKinds(const RecordedSession &session)
{
    KindCounts c;
    for (const RecordedEvent &event : session.events) {
        switch (event.kind) {
        case RecordedEventKind::Voice: ++c.voice; break;
        case RecordedEventKind::Transcription: ++c.transcriptions; break;
        case RecordedEventKind::EmfSpike: ++c.spikes; break;
        case RecordedEventKind::Correlated: ++c.correlated; break;
        case RecordedEventKind::MultiSensor: ++c.multiSensor; break;
        }
    }
    return c;
}

// The reader must hand out both the markers and the EMF rows in session-time order. is_sorted with
// a strict less-than still accepts equal neighbours, so two entries at the same time pass.
bool sortedByTime(const RecordedSession &session)
{
    const auto byTime = [](const auto &a, const auto &b) { return a.sessionTime < b.sessionTime; };
    return std::is_sorted(session.events.begin(), session.events.end(), byTime)
           && std::is_sorted(session.emf.begin(), session.emf.end(), byTime);
}

// Every snippet the reader hands out is a file inside the folder.
bool snippetsInside(const RecordedSession &session)
{
    // An empty snippetPath means the event has no snippet and is skipped. A non-empty one must
    // begin with the directory plus a slash, so a sibling folder such as "session2" cannot pass as
    // "session". It must also be an existing regular file.
    for (const RecordedEvent &event : session.events) {
        if (!event.snippetPath.isEmpty()
            && (!event.snippetPath.startsWith(session.directory + '/') || !QFileInfo(event.snippetPath).isFile()))
            return false;
    }
    return true;
}

// Append mode creates the file when it is absent, so the Replace case can remove a file and write
// it anew through this helper. A failing QVERIFY here returns only from the helper and marks the
// test failed; the caller goes on.
void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Each value is one way damagedFolder spoils the synthetic folder. Append adds bytes to a file and
// Replace swaps its contents. Remove deletes the file, or turns it into a folder when the bytes
// are "folder". Symlink plants a snippet link pointing outside. LinkOut turns the file itself into
// such a link.
enum Damage { Append, Replace, Remove, Symlink, LinkOut };

} // namespace

// Needed so that QTest::addColumn<Damage> and QFETCH can carry the enum through QVariant.
Q_DECLARE_METATYPE(Damage)

class TestSessionFolderReader : public QObject
{
    Q_OBJECT

private slots:
    void recordedFolderLoads();
    void killedRecordingLoads();
    void damagedFolder_data();
    void damagedFolder();
    void boundsReported();
    void multiSensorAnomalyLines_data();
    void multiSensorAnomalyLines();
    void olderFolderWithoutSessionTimes();
    void notASession_data();
    void notASession();
    void newerReadAbandonsOlder();
};

// A full round trip: SessionRecorder writes a folder, and readNow must return what went in.
void TestSessionFolderReader::recordedFolderLoads()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("night");
    InvestigationSession session;
    session.id = QUuid::createUuid();
    // The angle brackets check that the name comes back exactly as given.
    session.name = QStringLiteral("Cellar <night>");
    session.startTime = QDateTime(QDate(2026, 10, 31), QTime(23, 0), Qt::UTC);
    {
        SessionRecorder recorder;
        QVERIFY(recorder.startRecording(dir, session));
        // Twenty readings 0.1 s apart, from 10.0 to 11.9. Only i == 7, at 10.7, is a spike, so
        // exactly one EmfSpike marker is expected. The correlated event below sits at the same
        // 10.7.
        for (int i = 0; i < 20; ++i) {
            EMFReading reading = test::readingAt(10.0 + i * 0.1);
            reading.isSpike = i == 7;
            recorder.onEMFReading(reading);
        }
        recorder.onVoiceDetected(test::voiceAt(3.0, 160));
        recorder.onTranscriptionReady(test::transcriptionAt(3.0));
        CorrelatedEvent correlated;
        correlated.timestamp = 10.7;
        correlated.correlationScore = 0.9f;
        recorder.onCorrelatedEvent(correlated);
        correlated.hasTranscription = true;
        correlated.transcription = test::transcriptionAt(3.0);
        recorder.onCorrelatedEvent(correlated); // the re-announcement with its text
        // The recorder is stopped and then destroyed at the closing brace, before anything is read
        // back.
        recorder.stopRecording();
    }

    RecordedSession out;
    QString error;
    QVERIFY(SessionFolderReader::readNow(dir, out, error));
    QVERIFY(error.isEmpty());
    // The reader reports the canonical path. snippetsInside compares snippet paths against it, so
    // a temporary folder reached through a symlink still matches.
    QCOMPARE(out.directory, QFileInfo(dir).canonicalFilePath());
    QCOMPARE(out.name, session.name);
    QCOMPARE(out.startTime, session.startTime);
    // An empty summary means the reader skipped nothing.
    QCOMPARE(out.skippedSummary(), QString());
    QCOMPARE(int(out.emf.size()), 20);
    const KindCounts c = countKinds(out);
    QCOMPARE(c.voice, 1);
    QCOMPARE(c.transcriptions, 1);
    QCOMPARE(c.spikes, 1);
    // One marker, although two announcements were recorded: the second one, carrying its text,
    // takes the place of the first.
    QCOMPARE(c.correlated, 1);
    QVERIFY(sortedByTime(out));
    for (const RecordedEvent &event : out.events) {
        QVERIFY(event.wallClock.isValid());
        if (event.kind == RecordedEventKind::Voice)
            QVERIFY(QFileInfo(event.snippetPath).isFile());
        // The text is compared with transcriptionAt(0), while the recorder was fed
        // transcriptionAt(3.0). This relies on the helper's text not depending on its time.
        if (event.kind == RecordedEventKind::Transcription || event.kind == RecordedEventKind::Correlated)
            QCOMPARE(event.text, test::transcriptionAt(0).text);
    }
    QVERIFY(snippetsInside(out));
    QVERIFY(QFileInfo(out.sweepWavPath).isFile());
}

// Same live writer as the crash test, killed after its twentieth tick. The reader must cope with
// whatever the kill left behind.
void TestSessionFolderReader::killedRecordingLoads()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("session");
    QProcess writer;
    writer.start(VESK_SESSION_WRITER, {"live", dir});
    QVERIFY(writer.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += writer.readAllStandardOutput()).contains("tick 20\n"), 30000);
    writer.kill();
    QVERIFY(writer.waitForFinished());
    // What a kill can leave mid-line on a slower disk: the reader must take it in its stride.
    append(dir + "/events.jsonl", R"({"confidence":0.5,"session_time":2.)");
    // Two fields instead of six, and no newline, so the reader sees a cut-off last row.
    append(dir + "/emf_timeline.csv", "2.1000,1.1");

    RecordedSession session;
    QString error;
    QVERIFY(SessionFolderReader::readNow(dir, session, error));
    // Twenty ticks were reached before the kill, so at least twenty rows are on disk.
    QVERIFY(session.emf.size() >= 20);
    const KindCounts c = countKinds(session);
    QVERIFY(c.voice >= 4);
    QVERIFY(c.transcriptions >= 2);
    QVERIFY(sortedByTime(session));
    QVERIFY(snippetsInside(session));
    // Both cut-off tails are reported in one sentence, the timeline first.
    QCOMPARE(session.skippedSummary(),
             QStringLiteral("Skipped the cut-off last row of emf_timeline.csv, the cut-off last line of events.jsonl."));
    // The EMF rows are sorted, so back() is the latest one, and the duration must reach at least
    // that far.
    QVERIFY(session.durationSeconds >= session.emf.back().sessionTime);
}

// Each row damages the base folder in one way and states the marker and row counts left
// afterwards, plus the exact summary of what was skipped.
void TestSessionFolderReader::damagedFolder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("voice");
    QTest::addColumn<int>("transcriptions");
    QTest::addColumn<int>("correlated");
    QTest::addColumn<int>("emfRows");
    QTest::addColumn<QString>("summary");

    // The base folder: 200 EMF rows (2 spikes), 6 voice lines (3 with snippets), 6
    // transcriptions, 1 correlated event.
    const QByteArray voice = R"({"type":"voice_detected","session_time":3.5,"timestamp":1.5,"snippet_file":")";
    // The appended line has no newline, so it counts as a cut-off last line, and the base counts
    // stay as they were.
    QTest::newRow("cut-off event line") << "events.jsonl" << Append << QByteArray(R"({"type":"transcr)")
                                        << 6 << 6 << 1 << 200
                                        << "Skipped the cut-off last line of events.jsonl.";
    QTest::newRow("cut-off row") << "emf_timeline.csv" << Append << QByteArray("30.0000,1.0") << 6 << 6 << 1 << 200
                                 << "Skipped the cut-off last row of emf_timeline.csv.";
    // Eight lines, each wrong in a different way: not JSON, an array, a numeric type, a string
    // time, a numeric text, a negative time, an absurd time and an unknown type. All eight are
    // counted as damaged, and none of them becomes a marker.
    QTest::newRow("wrong JSON types")
        << "events.jsonl" << Append
        << QByteArray("not json\n[1,2]\n{\"type\":5,\"session_time\":1}\n"
                      "{\"type\":\"voice_detected\",\"session_time\":\"soon\"}\n"
                      "{\"type\":\"transcription\",\"session_time\":1,\"text\":7}\n"
                      "{\"type\":\"voice_detected\",\"session_time\":-4}\n"
                      "{\"type\":\"voice_detected\",\"session_time\":1e300}\n"
                      "{\"type\":\"poltergeist\",\"session_time\":1}\n")
        << 6 << 6 << 1 << 200 << "Skipped 8 damaged lines of events.jsonl.";
    // The base lines carry session times, so a line carrying only a timestamp cannot be placed. It
    // is reported on its own, not as damage.
    QTest::newRow("line without session time")
        << "events.jsonl" << Append << QByteArray(R"({"type":"voice_detected","timestamp":4})" "\n")
        << 6 << 6 << 1 << 200 << "Skipped 1 line of events.jsonl without a session time.";
    // sensor_reading is a known kind but no marker. The summary is empty, so the line is not
    // reported as skipped either.
    QTest::newRow("sensor lines are no markers")
        << "events.jsonl" << Append
        << QByteArray(R"({"type":"sensor_reading","session_time":4,"timestamp":9,"value":3})" "\n")
        << 6 << 6 << 1 << 200 << QString();
    // Lines of the recorder's newer kinds: settings are no markers, a multi-sensor anomaly is a
    // marker of its own kind; correlated lines replace the summary, and an event's
    // re-announcement is no second marker.
    QTest::newRow("settings, anomalies and correlated lines")
        << "events.jsonl" << Append
        << QByteArray(R"({"type":"settings_changed","session_time":4,"capture_mode":"Standalone",)"
                      R"("emf_threshold_mg":5,"emf_threshold_mode":"absolute"})" "\n"
                      R"({"type":"multi_sensor_anomaly","session_time":5,"timestamp":2,"sensor_count":3,)"
                      R"("aggregate_score":0.9,"readings":[],"summary":"3 sensors"})" "\n"
                      R"({"type":"correlated_event","session_time":6,"timestamp":11,"event_number":7,)"
                      R"("correlation_score":0.8,"voice_frequency_hz":101200000,"has_transcription":false})" "\n"
                      R"({"type":"correlated_event","session_time":7,"timestamp":11,"event_number":7,)"
                      R"("correlation_score":0.8,"voice_frequency_hz":101200000,"has_transcription":true,)"
                      R"("transcription_text":"over here"})" "\n")
        << 6 << 6 << 1 << 200 << QString();
    // A 200 KiB line is dropped as over-long, yet reading goes on. The voice line after it still
    // counts, which gives 7 voice markers. Its snippet_file is empty, so no snippet is reported.
    QTest::newRow("huge line, then a good one")
        << "events.jsonl" << Append
        << QByteArray("{\"text\":\"" + QByteArray(200 * 1024, 'x') + "\"}\n" + voice + "\"}\n")
        << 7 << 6 << 1 << 200 << "Skipped 1 over-long line of events.jsonl.";
    // 300 KiB without any newline is reported as an over-long row, not as a cut-off one.
    QTest::newRow("huge endless line") << "emf_timeline.csv" << Append << QByteArray(300 * 1024, '7') << 6 << 6 << 1
                                       << 200 << "Skipped 1 over-long row of emf_timeline.csv.";
    // Seven appended rows: six are counted as damaged and one as lacking a session time. None of
    // them is accepted, so the row count stays at 200.
    QTest::newRow("damaged rows")
        << "emf_timeline.csv" << Append
        << QByteArray("a,b,,,0,1\n1,2,,,2,3\n1,2,,,0,-1\n1,nan,,,0,1\n1,2,,,0\n1,2,,,0,1,9\n1,2,x,,0,1\n")
        << 6 << 6 << 1 << 200 << "Skipped 6 damaged rows of emf_timeline.csv, 1 row of emf_timeline.csv without a session time.";
    // Of the six rows, only 999999 is accepted, which gives 201. 1000001, 1.7e308, inf, nan and -5
    // are all rejected, so the upper bound on a reading lies between those first two values.
    QTest::newRow("absurd readings")
        << "emf_timeline.csv" << Append
        << QByteArray("31,1.7e308,,,1,31\n32,inf,,,1,32\n33,nan,,,0,33\n34,-5,,,0,34\n35,1000001,,,1,35\n36,999999,,,1,36\n")
        << 6 << 6 << 1 << 201 << "Skipped 5 damaged rows of emf_timeline.csv.";
    // The voice marker is kept (7), but its absolute snippet path is dropped and reported.
    QTest::newRow("absolute snippet path") << "events.jsonl" << Append << QByteArray(voice + "/etc/hostname\"}\n")
                                           << 7 << 6 << 1 << 200
                                           << "Skipped 1 snippet outside the session folder.";
    // "audio_snippets/../../outside.wav" resolves to the outside.wav beside the folder. That file
    // exists, so it is rejected for its place, not for being missing.
    QTest::newRow("snippet path climbing out")
        << "events.jsonl" << Append << QByteArray(voice + "audio_snippets/../../outside.wav\"}\n") << 7 << 6 << 1
        << 200 << "Skipped 1 snippet outside the session folder.";
    // The path text lies inside audio_snippets, but the link leads out of the folder. Only
    // resolving the link can catch it.
    QTest::newRow("snippet symlink leading out") << "events.jsonl" << Symlink
                                                 << QByteArray(voice + "audio_snippets/escape.wav\"}\n") << 7 << 6
                                                 << 1 << 200 << "Skipped 1 snippet outside the session folder.";
    // A snippet inside the folder that does not exist is counted apart from one that lies outside
    // it.
    QTest::newRow("missing snippet") << "events.jsonl" << Append << QByteArray(voice + "audio_snippets/gone.wav\"}\n")
                                     << 7 << 6 << 1 << 200 << "Skipped 1 missing snippet file.";
    // The event log itself is a link out of the folder, so it is skipped whole: no voice or
    // transcription markers. The correlated event still comes from correlated_events.json.
    QTest::newRow("event log leading out") << "events.jsonl" << LinkOut << QByteArray() << 0 << 0 << 1 << 200
                                           << "Skipped events.jsonl (outside the session folder).";
    QTest::newRow("no event log") << "events.jsonl" << Remove << QByteArray() << 0 << 0 << 1 << 200
                                  << "Skipped events.jsonl (missing).";
    // Without a timeline there are no rows, and the correlated event cannot be placed either, so
    // it is dropped and counted.
    QTest::newRow("no timeline") << "emf_timeline.csv" << Remove << QByteArray() << 6 << 6 << 0 << 0
                                 << "Skipped emf_timeline.csv (missing), "
                                    "1 correlated event without an EMF timeline to place it.";
    // With the summary damaged the correlated count drops to 0, so the base folder's one
    // correlated event comes only from this file.
    QTest::newRow("damaged correlated summary") << "correlated_events.json" << Replace << QByteArray("[{") << 6 << 6
                                                << 0 << 200 << "Skipped correlated_events.json (damaged).";
    // The string timestamp, the bare 7 and the string score are damaged entries. {"timestamp":9}
    // is accepted without a score, which gives 1.
    QTest::newRow("wrong types in correlated summary")
        << "correlated_events.json" << Replace
        << QByteArray(R"([{"timestamp":"x"},7,{"timestamp":1,"correlation_score":"high"},{"timestamp":9}])") << 6
        << 6 << 1 << 200 << "Skipped 3 damaged entries of correlated_events.json.";
    // Damaged metadata is only reported: readNow still succeeds. A missing session.json instead
    // fails the read (see notASession).
    QTest::newRow("damaged metadata") << "session.json" << Replace << QByteArray("{\"name\":") << 6 << 6 << 1 << 200
                                      << "Skipped session.json (damaged).";
    // The timeline's path exists but is a folder, which is reported as unreadable rather than
    // missing.
    QTest::newRow("timeline is a folder") << "emf_timeline.csv" << Remove << QByteArray("folder") << 6 << 6 << 0 << 0
                                          << "Skipped emf_timeline.csv (unreadable), "
                                             "1 correlated event without an EMF timeline to place it.";
}

void TestSessionFolderReader::damagedFolder()
{
    QFETCH(QString, file);
    QFETCH(Damage, damage);
    QFETCH(QByteArray, bytes);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("session");
    QVERIFY(test::writeSyntheticSession(dir, 200, 12, 3));
    // outside.wav lies in the temporary folder, beside the session folder. It is the real target
    // for the escape cases, so those fail for their place, not for a missing file.
    QFile outside(tmp.filePath("outside.wav"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write(QByteArray(64, 'R'));
    outside.close();
    const QString path = dir + '/' + file;
    switch (damage) {
    case Append:
        append(path, bytes);
        break;
    case Replace:
        QVERIFY(QFile::remove(path));
        append(path, bytes);
        break;
    case Remove:
        QVERIFY(QFile::remove(path));
        // The Remove case doubles as "replace the file by a folder" when the bytes say so.
        if (bytes == "folder")
            QVERIFY(QDir().mkdir(path));
        break;
    case LinkOut:
        QVERIFY(QFile::remove(path));
        // QFile::link makes a symbolic link on Unix, so the event log now points out of the
        // folder.
        QVERIFY(QFile::link(outside.fileName(), path));
        break;
    case Symlink:
        QVERIFY(QFile::link(outside.fileName(), dir + "/audio_snippets/escape.wav"));
        append(path, bytes);
        break;
    }

    RecordedSession session;
    QString error;
    QVERIFY(SessionFolderReader::readNow(dir, session, error));
    QTEST(session.skippedSummary(), "summary");
    const KindCounts c = countKinds(session);
    QTEST(c.voice, "voice");
    QTEST(c.transcriptions, "transcriptions");
    QTEST(c.correlated, "correlated");
    QTEST(int(session.emf.size()), "emfRows");
    QVERIFY(sortedByTime(session));
    QVERIFY(snippetsInside(session));
}

void TestSessionFolderReader::multiSensorAnomalyLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("markers");
    QTest::addColumn<double>("score");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("summary");
    // One marker at 5.5, whose score is aggregate_score and whose text is the summary string.
    QTest::newRow("as the recorder writes it")
        << QByteArray(R"({"type":"multi_sensor_anomaly","session_time":5.5,"timestamp":2,"sensor_count":2,)"
                      R"("aggregate_score":0.85,"readings":[{"category":1}],)"
                      R"x("summary":"2 sensors: EMF Meter(EMF Meter), Ambient Light(Environmental) (score: 0.850)"})x")
        << 1 << 0.85 << QStringLiteral("2 sensors: EMF Meter(EMF Meter), Ambient Light(Environmental) (score: 0.850)")
        << QString();
    // A score of the wrong type drops the whole line as damaged; it is not kept with a default.
    QTest::newRow("score of the wrong type")
        << QByteArray(R"({"type":"multi_sensor_anomaly","session_time":5.5,"aggregate_score":"high"})") << 0 << 0.0
        << QString() << QStringLiteral("Skipped 1 damaged line of events.jsonl.");
    QTest::newRow("summary of the wrong type")
        << QByteArray(R"({"type":"multi_sensor_anomaly","session_time":5.5,"summary":7})") << 0 << 0.0 << QString()
        << QStringLiteral("Skipped 1 damaged line of events.jsonl.");
    // A plain "anomaly" line is neither a marker nor reported as skipped.
    QTest::newRow("sensor readings and anomalous readings stay off the plot")
        << QByteArray(R"({"type":"anomaly","session_time":5.5,"timestamp":2,"anomaly_score":0.9})") << 0 << 0.0
        << QString() << QString();
}

void TestSessionFolderReader::multiSensorAnomalyLines()
{
    QFETCH(QByteArray, line);
    QFETCH(int, markers);
    QFETCH(double, score);
    QFETCH(QString, text);
    QTemporaryDir tmp;
    // The synthetic session is written straight into the temporary folder, and the line is
    // appended with its newline so it is not taken as cut off.
    QVERIFY(test::writeSyntheticSession(tmp.path(), 200, 12, 3));
    append(tmp.filePath("events.jsonl"), line + '\n');
    RecordedSession session;
    QString error;
    QVERIFY(SessionFolderReader::readNow(tmp.path(), session, error));
    QTEST(session.skippedSummary(), "summary");
    QCOMPARE(countKinds(session).multiSensor, markers);
    // Only MultiSensor markers are checked. When markers is 0 the loop checks nothing.
    for (const RecordedEvent &event : session.events) {
        if (event.kind != RecordedEventKind::MultiSensor)
            continue;
        QCOMPARE(event.sessionTime, 5.5);
        QCOMPARE(event.score, score);
        QCOMPARE(event.text, text);
    }
    QVERIFY(sortedByTime(session));
}

// A loader built with tight limits. The results show 150 rows and 5 events kept, and the cuts are
// reported in the summary instead of failing the load.
void TestSessionFolderReader::boundsReported()
{
    QTemporaryDir tmp;
    QVERIFY(test::writeSyntheticSession(tmp.path(), 200, 12, 3));
    SessionFolderLoader loader({1024, 5, 150, 1024 * 1024}, nullptr);
    RecordedSession session;
    QString error;
    QVERIFY(loader.load(tmp.path(), session, error));
    QCOMPARE(int(session.emf.size()), 150);
    QCOMPARE(int(session.events.size()), 5);
    QCOMPARE(session.skippedSummary(), QStringLiteral("Skipped the rows of emf_timeline.csv beyond the first 150, "
                                                      "the events beyond the first 5."));
}

void TestSessionFolderReader::olderFolderWithoutSessionTimes()
{
    // Recordings made before every line carried a session time: each file is placed by
    // its own clock, counted from its first line.
    QTemporaryDir tmp;
    // Placing happens per file. The CSV times 100.0, 100.5, 101.0 become 0, 0.5 and 1.0. The event
    // times 40 and 42.5 become 0 and 2.5. The spike at 0.5 takes its score, 9.0, from the row's
    // EMF value. The duration is the latest of these, 2.5.
    const QString dir = tmp.path();
    append(dir + "/session.json", R"({"name":"old"})");
    append(dir + "/emf_timeline.csv", "timestamp,emf_milligauss,ef_vm,rf_mw_cm2,is_spike\n"
                                      "100.0000,1.000,,,0\n100.5000,9.000,,,1\n101.0000,1.000,,,0\n");
    append(dir + "/events.jsonl", "{\"type\":\"voice_detected\",\"timestamp\":40,\"confidence\":0.5}\n"
                                  "{\"type\":\"transcription\",\"timestamp\":42.5,\"text\":\"hi\"}\n");
    RecordedSession session;
    QString error;
    QVERIFY(SessionFolderReader::readNow(dir, session, error));
    QCOMPARE(int(session.emf.size()), 3);
    QCOMPARE(session.emf[1].sessionTime, 0.5);
    QCOMPARE(int(session.events.size()), 3);
    QCOMPARE(session.events[1].kind, RecordedEventKind::EmfSpike);
    QCOMPARE(session.events[1].score, 9.0);
    QCOMPARE(session.events[2].kind, RecordedEventKind::Transcription);
    QCOMPARE(session.events[2].sessionTime, 2.5);
    QCOMPARE(session.durationSeconds, 2.5);
}

// Both errors end with the directory as given, so the test appends dir to the expected start.
void TestSessionFolderReader::notASession_data()
{
    QTest::addColumn<bool>("makeFolder");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("no folder") << false << "Session directory does not exist: ";
    QTest::newRow("no session.json") << true << "Missing session.json in ";
}

void TestSessionFolderReader::notASession()
{
    QFETCH(bool, makeFolder);
    QFETCH(QString, errorStart);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("session");
    if (makeFolder) {
        QVERIFY(QDir().mkdir(dir));
        // An empty events.jsonl makes the folder look used, while session.json is still missing.
        append(dir + "/events.jsonl", "");
    }
    SessionFolderReader reader;
    QSignalSpy failed(&reader, &SessionFolderReader::failed);
    QSignalSpy finished(&reader, &SessionFolderReader::finished);
    // read works on a worker thread and reports through signals. A failure emits failed and never
    // finished.
    reader.read(dir);
    QVERIFY(failed.wait());
    QCOMPARE(failed.at(0).at(0).toString(), errorStart + dir);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!reader.isReading());
}

// The first folder is large enough to still be reading when the second read starts. Only the
// second one's result may arrive, and only once.
void TestSessionFolderReader::newerReadAbandonsOlder()
{
    QTemporaryDir tmp;
    const QString first = tmp.filePath("first");
    const QString second = tmp.filePath("second");
    QVERIFY(test::writeSyntheticSession(first, 20000, 2000, 0));
    QVERIFY(test::writeSyntheticSession(second, 10, 2, 0));
    SessionFolderReader reader;
    QSignalSpy finished(&reader, &SessionFolderReader::finished);
    reader.read(first);
    QVERIFY(reader.isReading());
    reader.read(second);
    QVERIFY(finished.wait());
    QCOMPARE(finished.count(), 1);
    // The result travels as a shared pointer to a const session.
    const auto session = finished.at(0).at(0).value<std::shared_ptr<const RecordedSession>>();
    QVERIFY(session);
    QCOMPARE(session->directory, QFileInfo(second).canonicalFilePath());
    QCOMPARE(int(session->emf.size()), 10);
    QVERIFY(!reader.isReading());
    // A reader destroyed mid-read stops its worker; nothing arrives afterwards.
    auto doomed = std::make_unique<SessionFolderReader>();
    QSignalSpy doomedFinished(doomed.get(), &SessionFolderReader::finished);
    doomed->read(first);
    doomed.reset();
    // Delivers any queued signal the destroyed reader could still have posted, so a late finished
    // would be counted.
    QCoreApplication::processEvents();
    QCOMPARE(doomedFinished.count(), 0);
}

QTEST_GUILESS_MAIN(TestSessionFolderReader)
#include "tst_sessionfolderreader.moc"
