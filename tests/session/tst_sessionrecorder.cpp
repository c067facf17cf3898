// The recorder's session folder, driven in process with generated records.
#include "session/SessionRecorder.h"
#include "tests/session/SessionFiles.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace vesk::halvane;

namespace {

// Every recording here starts from this session: each call gets a new random id, and the fixed
// start time is the one metadataKeys expects in session.json, in ISO form without milliseconds.
InvestigationSession liveSession()
{
    InvestigationSession session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("Live Investigation");
    session.startTime = QDateTime(QDate(2025, 10, 31), QTime(23, 59, 7));
    return session;
}

// Gives count equal samples at level; 0.25 is well inside full scale, so clipping never changes
// the byte counts.
std::vector<float> tone(std::size_t count, float level = 0.25f)
{
    return std::vector<float>(count, level);
}

// The snippet holds 1600 samples, which a 16 kHz 16-bit WAV stores in 3200 data bytes, as
// snippetNamesAndEventLine expects.
VoiceDetectionEvent voiceAt(double seconds)
{
    VoiceDetectionEvent event;
    event.timestamp = seconds;
    event.freqHz = 101.5e6;
    event.confidence = 0.75f;
    event.energyDb = -20.0f;
    event.zcr = 0.125f;
    event.spectralFlatness = 0.5f;
    event.audioSnippet = QVector<float>(1600, 0.5f);
    event.durationSec = 0.06;
    return event;
}

TranscriptionResult transcriptionAt(double seconds, VoiceSource source)
{
    TranscriptionResult result;
    result.text = QStringLiteral("hello");
    result.timestamp = seconds;
    result.freqHz = 101.5e6;
    result.language = QStringLiteral("en");
    result.processingTimeMs = 250;
    result.vadConfidence = 0.5f;
    result.whisperProbability = 0.25f;
    result.source = source;
    return result;
}

// efVm and rfMwCm2 are NaN, and the recorder writes those as empty CSV fields, as
// csvRowWithMissingFields checks.
EMFReading readingAt(double seconds)
{
    EMFReading reading;
    reading.timestamp = seconds;
    reading.emfMilligauss = 4.5;
    reading.efVm = std::nan("");
    reading.rfMwCm2 = std::nan("");
    return reading;
}

// SkipEmptyParts drops the empty piece after the final newline, so the list is the header followed
// by one entry per row.
QStringList csvLines(const QString &dir)
{
    return QString::fromUtf8(readAll(dir + "/emf_timeline.csv")).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// Each slot points a SessionRecorder at a fresh temporary folder, feeds it generated records
// through its input slots and reads the files back with readWav, readJson and readJsonLines.
class TestSessionRecorder : public QObject
{
    Q_OBJECT

private slots:
    void emptyRecordingHasEmptyWav();
    void firstBlockSetsHeaderRate();
    void metadataKeys();
    void detailsGivenLater_data();
    void detailsGivenLater();
    void snippetNamesAndEventLine();
    void transcriptionSource_data();
    void transcriptionSource();
    void csvRowWithMissingFields();
    void correlatedEventListedOnce_data();
    void correlatedEventListedOnce();
    void idleLeavesNoTrace();
    void bytesWrittenCountsLinesSamplesAndRows();
    void sessionTimeOnEveryLineAndRow();
    void existingSessionGetsSuffixedFolder_data();
    void existingSessionGetsSuffixedFolder();
    void startWhileRecordingFinishesFirst();
    void otherRateBlocksAreConverted();
    void folderStaysCurrentWhileRecording();
    void applicationVersionIsWritten();
    void spikeRuleInSessionJson_data();
    void spikeRuleInSessionJson();
    void settingsChangedWhileRecordingAreLines();
    void correlatedEventsBeyondTheSummaryBoundAreKept();
};

void TestSessionRecorder::emptyRecordingHasEmptyWav()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    recorder.stopRecording();
    // With no audio block the WAV is only its 44-byte header: RIFF size 36 (file size minus 8),
    // data size 0, and 16000 Hz as the rate when no block has set one.
    const WavInfo wav = readWav(tmp.filePath("audio_sweep.wav"));
    QVERIFY(wav.valid);
    QCOMPARE(wav.fileSize, qint64(44));
    QCOMPARE(wav.sampleRate, 16000u);
    QCOMPARE(wav.riffSize, 36u);
    QCOMPARE(wav.dataSize, 0u);
    for (const char *name : {"anomalies.json", "transcriptions.json", "correlated_events.json"})
        QCOMPARE(readAll(tmp.filePath(name)), QByteArray("[\n]\n"));
}

void TestSessionRecorder::firstBlockSetsHeaderRate()
{
    QTemporaryDir tmp;
    LogCapture log;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    // The first block fixes the header rate at 48000. Samples are scaled by 32767 with the
    // fraction dropped, and clipped at full scale: 1.5 gives 32767, while 0.5 gives 16383 and not
    // 16384.
    recorder.onAudioSamples({1.5f, -1.5f, 0.5f, -0.5f}, 101.5e6, 48000);
    recorder.stopRecording();
    const WavInfo wav = readWav(tmp.filePath("audio_sweep.wav"));
    QCOMPARE(wav.sampleRate, 48000u);
    // The byte rate is 48000 Hz times 2 bytes for one channel; four samples make 8 data bytes and
    // a RIFF size of 36 + 8 = 44.
    QCOMPARE(wav.byteRate, 96000u);
    QCOMPARE(wav.dataSize, 8u);
    QCOMPARE(wav.riffSize, 44u);
    const auto *pcm = reinterpret_cast<const qint16 *>(wav.data.constData());
    QCOMPARE((QList<int>{pcm[0], pcm[1], pcm[2], pcm[3]}), (QList<int>{32767, -32767, 16383, -16383}));
    QVERIFY(log.contains(QtInfoMsg, "SessionRecorder: We wrote WAV header at 48000 Hz"));
    QVERIFY(log.contains(QtInfoMsg, "SessionRecorder: We started recording to " + tmp.path()));
    // The total here is only the 8 audio data bytes, because nothing else was recorded.
    QVERIFY(log.contains(QtInfoMsg, "SessionRecorder: We finalized the session recording. Total bytes: 8 "
                                    "Audio samples: 4 Snippets: 0"));
}

void TestSessionRecorder::metadataKeys()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    recorder.setCaptureMode(QStringLiteral("Passive Listen"));
    InvestigationSession session = liveSession();
    session.location = QStringLiteral("attic");
    session.investigators = QStringList{QStringLiteral("Ada"), QStringLiteral("Brin")};
    session.note = QStringLiteral("after the storm");
    session.sweep = QJsonObject{{"profile_name", "FM Broadcast"}, {"dwell_ms", 80}};
    session.connectedDevices = QJsonArray{QStringLiteral("meter")};
    QVERIFY(recorder.startRecording(tmp.path(), session));
    recorder.stopRecording();
    // QJsonObject::keys returns its keys sorted, so this compares the exact set of thirteen keys,
    // including the spike-rule keys, which are never set on the session.
    const QJsonObject meta = readJson(tmp.filePath("session.json")).object();
    QCOMPARE(meta.keys(), (QStringList{"app_version", "capture_mode", "connected_devices", "emf_threshold_mg",
                                       "emf_threshold_mode", "investigators", "location", "name", "note",
                                       "platform", "session_id", "start_time", "sweep"}));
    QCOMPARE(meta.value("investigators").toArray(), (QJsonArray{"Ada", "Brin"}));
    QCOMPARE(meta.value("note").toString(), QString("after the storm"));
    QCOMPARE(meta.value("sweep").toObject(), session.sweep);
    // Without setApplicationVersion the version written is 1.0.0; applicationVersionIsWritten
    // covers the setter.
    QCOMPARE(meta.value("app_version").toString(), QString("1.0.0"));
    QCOMPARE(meta.value("capture_mode").toString(), QString("Passive Listen"));
    QCOMPARE(meta.value("connected_devices").toArray(), session.connectedDevices);
    QCOMPARE(meta.value("location").toString(), QString("attic"));
    QCOMPARE(meta.value("name").toString(), QString("Live Investigation"));
    // The id is written in its braced form.
    QCOMPARE(meta.value("session_id").toString(), session.id.toString(QUuid::WithBraces));
    QCOMPARE(meta.value("start_time").toString(), QString("2025-10-31T23:59:07"));
}

void TestSessionRecorder::detailsGivenLater_data()
{
    // When the details come: while recording, after STOP REC, or before anything was recorded.
    QTest::addColumn<bool>("record");
    // stopFirst stops the recording before the details arrive, and taken is what updateDetails
    // must return.
    QTest::addColumn<bool>("stopFirst");
    QTest::addColumn<bool>("taken");
    QTest::newRow("while recording") << true << false << true;
    QTest::newRow("after the stop") << true << true << true;
    QTest::newRow("nothing recorded yet") << false << false << false;
}

void TestSessionRecorder::detailsGivenLater()
{
    QFETCH(bool, record);
    QFETCH(bool, stopFirst);
    QFETCH(bool, taken);
    QTemporaryDir tmp;
    SessionRecorder recorder;
    InvestigationSession session = liveSession();
    session.sweep = QJsonObject{{"profile_name", "Ghost Sweep"}};
    // In the last row nothing is started, so the recorder has no folder to put the details in.
    if (record)
        QVERIFY(recorder.startRecording(tmp.path(), session));
    if (stopFirst)
        recorder.stopRecording();

    InvestigationSession details;
    details.name = QStringLiteral("Cellar, second night");
    details.location = QStringLiteral("Old mill");
    details.investigators = QStringList{QStringLiteral("Ada")};
    details.note = QStringLiteral("door left open");
    details.sweep = QJsonObject{{"profile_name", "not taken from the details"}};
    // Only name, location, investigators and note are taken from the details; their sweep must not
    // replace the one the recording started with.
    QCOMPARE(recorder.updateDetails(details), taken);
    // A second stop after an earlier one must leave the finished files intact.
    recorder.stopRecording();
    if (!taken) {
        // Details given before any recording are refused, and stopping an idle recorder writes no
        // session.json.
        QVERIFY(!QFileInfo::exists(tmp.filePath("session.json")));
        return;
    }
    const QJsonObject meta = readJson(tmp.filePath("session.json")).object();
    QCOMPARE(meta.value("name").toString(), details.name);
    QCOMPARE(meta.value("location").toString(), details.location);
    QCOMPARE(meta.value("investigators").toArray(), QJsonArray{"Ada"});
    QCOMPARE(meta.value("note").toString(), details.note);
    // The rest is as the recording started.
    QCOMPARE(meta.value("sweep").toObject(), session.sweep);
    QCOMPARE(meta.value("session_id").toString(), session.id.toString(QUuid::WithBraces));
    QCOMPARE(meta.value("start_time").toString(), QString("2025-10-31T23:59:07"));
}

void TestSessionRecorder::snippetNamesAndEventLine()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    recorder.onVoiceDetected(voiceAt(1.0));
    recorder.onVoiceDetected(voiceAt(5.5));
    recorder.onVoiceDetected(voiceAt(12.3));
    recorder.stopRecording();

    // A snippet is named by its four-digit count from 1 and the producer timestamp with two
    // decimals: the third event, at 12.3 s, becomes snippet_0003_12.30.wav, written at 16 kHz.
    const WavInfo snippet = readWav(tmp.filePath("audio_snippets/snippet_0003_12.30.wav"));
    QVERIFY(snippet.valid);
    QCOMPARE(snippet.sampleRate, 16000u);
    QCOMPARE(snippet.dataSize, 3200u);
    QCOMPARE(snippet.fileSize, qint64(44 + 3200));
    bool ok = false;
    const QList<QJsonObject> lines = readJsonLines(tmp.filePath("events.jsonl"), &ok);
    QVERIFY(ok);
    QCOMPARE(lines.size(), 3);
    const QJsonObject third = lines.at(2);
    QCOMPARE(third.value("snippet_file").toString(), QString("audio_snippets/snippet_0003_12.30.wav"));
    QCOMPARE(third.value("type").toString(), QString("voice_detected"));
    // The line carries the snippet's relative path rather than its samples, so a reader finds the
    // audio from events.jsonl alone.
    QCOMPARE(third.keys(), (QStringList{"confidence", "duration", "energy_db", "frequency_hz", "session_time",
                                        "snippet_file", "spectral_flatness", "timestamp", "type", "zcr"}));
    QCOMPARE(third.value("confidence").toDouble(), 0.75);
    QCOMPARE(third.value("duration").toDouble(), 0.06);
    QCOMPARE(third.value("timestamp").toDouble(), 12.3);
}

void TestSessionRecorder::transcriptionSource_data()
{
    QTest::addColumn<VoiceSource>("source");
    QTest::addColumn<QString>("name");
    QTest::newRow("investigator") << VoiceSource::Investigator << "investigator";
    QTest::newRow("radio") << VoiceSource::RadioSweep << "radio_sweep";
}

void TestSessionRecorder::transcriptionSource()
{
    // Each VoiceSource must appear under the same name in the events.jsonl line and in the
    // transcriptions.json entry.
    QFETCH(VoiceSource, source);
    QFETCH(QString, name);
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    recorder.onTranscriptionReady(transcriptionAt(3.0, source));
    recorder.stopRecording();
    bool ok = false;
    const QList<QJsonObject> lines = readJsonLines(tmp.filePath("events.jsonl"), &ok);
    QVERIFY(ok);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("type").toString(), QString("transcription"));
    QCOMPARE(lines.at(0).value("source").toString(), name);
    // After the stop, transcriptions.json holds one entry per transcription, whose keys are
    // compared in sorted order.
    const QJsonArray summary = readJson(tmp.filePath("transcriptions.json")).array();
    QCOMPARE(summary.size(), 1);
    const QJsonObject entry = summary.at(0).toObject();
    QCOMPARE(entry.keys(), (QStringList{"frequency_hz", "language", "processing_time_ms", "source", "text",
                                        "timestamp", "vad_confidence", "whisper_probability"}));
    QCOMPARE(entry.value("source").toString(), name);
    QCOMPARE(entry.value("processing_time_ms").toInt(), 250);
}

void TestSessionRecorder::csvRowWithMissingFields()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    // The timestamp is written with four decimals, so 12.3456 stays whole and 13.0 reads 13.0000.
    recorder.onEMFReading(readingAt(12.3456));
    EMFReading full = readingAt(13.0);
    full.efVm = 1.5;
    full.rfMwCm2 = 0.25;
    full.isSpike = true;
    recorder.onEMFReading(full);
    recorder.stopRecording();
    const QStringList lines = csvLines(tmp.path());
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QString("timestamp,emf_milligauss,ef_vm,rf_mw_cm2,is_spike,session_time"));
    // Field order is timestamp (4 decimals), milligauss (3), electric field (3), RF density (6),
    // spike as 0 or 1, then session time; the NaN fields are left empty, hence the commas with
    // nothing between.
    QVERIFY2(lines.at(1).startsWith("12.3456,4.500,,,0,"), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).startsWith("13.0000,4.500,1.500,0.250000,1,"), qPrintable(lines.at(2)));
}

void TestSessionRecorder::correlatedEventListedOnce_data()
{
    // The correlator's number for the event (0: not made by a correlator, nothing to match
    // a re-announcement with) and how many summary entries two announcements make.
    QTest::addColumn<quint64>("eventNumber");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("savedBetween");
    QTest::newRow("numbered, transcription before a save") << quint64(7) << 1 << false;
    QTest::newRow("numbered, transcription after a save") << quint64(7) << 1 << true;
    QTest::newRow("unnumbered") << quint64(0) << 2 << false;
}

void TestSessionRecorder::correlatedEventListedOnce()
{
    QFETCH(quint64, eventNumber);
    QFETCH(int, entries);
    QFETCH(bool, savedBetween);
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    CorrelatedEvent event;
    // The second announcement reuses this number, which is how the recorder recognises it as the
    // same event.
    event.eventNumber = eventNumber;
    event.timestamp = 4.0;
    event.emfReading.emfMilligauss = 6.0;
    event.voiceEvent = voiceAt(4.0);
    event.correlationScore = 0.5f;
    event.timeDeltaMs = 120.0;
    recorder.onCorrelatedEvent(event);
    if (savedBetween) // the summaries are saved once a second while recording
        QTRY_COMPARE_WITH_TIMEOUT(readJson(tmp.filePath("correlated_events.json")).array().size(), 1, 5000);
    QTest::qWait(20); // a later session time for the re-announcement
    event.hasTranscription = true;
    event.transcription.text = QStringLiteral("who is there");
    recorder.onCorrelatedEvent(event);
    recorder.stopRecording();

    bool ok = false;
    const QList<QJsonObject> lines = readJsonLines(tmp.filePath("events.jsonl"), &ok);
    QVERIFY(ok);
    // Each announcement gets its own line in events.jsonl, whether or not the summary merges the
    // two.
    QCOMPARE(lines.size(), 2);
    const QJsonArray summary = readJson(tmp.filePath("correlated_events.json")).array();
    // A nonzero number makes the second announcement replace the earlier entry, leaving one;
    // number 0 appends, leaving two.
    QCOMPARE(summary.size(), entries);
    const QJsonObject first = summary.first().toObject();
    const QJsonObject last = summary.last().toObject();
    QStringList keys{"correlation_score", "emf_milligauss", "event_number", "has_transcription", "session_time",
                     "time_delta_ms", "timestamp", "voice_confidence", "voice_frequency_hz"};
    // transcription_text appears only in entries that have a transcription; in sorted order it
    // comes right after timestamp. With two entries the first has none.
    if (entries == 1)
        keys.insert(7, "transcription_text");
    QCOMPARE(first.keys(), keys);
    // The entry ends with the words, timed when the event came.
    QCOMPARE(last.value("transcription_text").toString(), QString("who is there"));
    QVERIFY(last.value("has_transcription").toBool());
    QCOMPARE(last.value("event_number").toInteger(-1), qint64(eventNumber));
    QCOMPARE(last.value("session_time").toDouble(),
             lines.at(entries - 1).value("session_time").toDouble());
    // The qWait above makes the second line strictly later than the first.
    QVERIFY(lines.at(1).value("session_time").toDouble() > lines.at(0).value("session_time").toDouble());

    // Each announcement is an event line with the summary's keys and its own time; the
    // last one says what the summary's entry says.
    for (int i = 0; i < 2; ++i) {
        QJsonObject line = lines.at(i);
        QCOMPARE(line.value("type").toString(), QString("correlated_event"));
        QCOMPARE(line.value("event_number").toInteger(-1), qint64(eventNumber));
        // With one entry, the first line has no entry of its own, because the summary now holds
        // the transcribed version, so only the second line is compared.
        if (i == 0 && entries == 1)
            continue;
        // qMin maps line i to entry i, or to the only entry when the two were merged.
        QJsonObject entry = summary.at(qMin(i, entries - 1)).toObject();
        for (const char *key : {"type", "session_time"}) {
            // Only lines carry type, and a merged entry keeps an earlier session_time, so both
            // keys go before the objects must match in full.
            line.remove(QString::fromLatin1(key));
            entry.remove(QString::fromLatin1(key));
        }
        QCOMPARE(line, entry);
    }
}

void TestSessionRecorder::idleLeavesNoTrace()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    recorder.stopRecording();
    // Snapshot of every file the stopped session left, so that later input can be shown to change
    // none of them.
    QMap<QString, QByteArray> before;
    // Lists files only; the snippet folder is checked on its own below.
    const QStringList names = QDir(tmp.path()).entryList(QDir::Files);
    for (const QString &name : names)
        before.insert(name, readAll(tmp.filePath(name)));

    recorder.onAudioSamples(tone(480), 1e8, 48000);
    recorder.onVoiceDetected(voiceAt(1.0));
    recorder.onTranscriptionReady(transcriptionAt(1.0, VoiceSource::RadioSweep));
    recorder.onEMFReading(readingAt(1.0));
    // After the stop, each of these inputs, a default correlated event included, must be ignored:
    // no new file, no changed byte.
    recorder.onCorrelatedEvent(CorrelatedEvent{});

    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), names);
    for (const QString &name : names)
        QCOMPARE(readAll(tmp.filePath(name)), before.value(name));
    QVERIFY(QDir(tmp.filePath("audio_snippets")).isEmpty());
}

void TestSessionRecorder::bytesWrittenCountsLinesSamplesAndRows()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    recorder.onAudioSamples(tone(2048), 1e8, 48000);
    recorder.onVoiceDetected(voiceAt(1.0));
    recorder.onTranscriptionReady(transcriptionAt(1.0, VoiceSource::RadioSweep));
    recorder.onEMFReading(readingAt(1.0));
    recorder.onEMFReading(readingAt(1.1));
    recorder.stopRecording();
    // The header is counted with its newline, because the byte total leaves it out.
    const qint64 header = qint64(QByteArray("timestamp,emf_milligauss,ef_vm,rf_mw_cm2,is_spike,session_time\n").size());
    // bytesWritten covers event lines, WAV data after the 44-byte header and CSV rows after their
    // header; the snippet WAV from the voice event, the JSON summaries and session.json are not
    // part of it.
    const qint64 expected = QFileInfo(tmp.filePath("events.jsonl")).size()
                            + QFileInfo(tmp.filePath("audio_sweep.wav")).size() - 44
                            + QFileInfo(tmp.filePath("emf_timeline.csv")).size() - header;
    QCOMPARE(qint64(recorder.bytesWritten()), expected);
}

void TestSessionRecorder::sessionTimeOnEveryLineAndRow()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    for (int i = 0; i < 3; ++i) {
        // Producer clocks that disagree: only session_time is one axis.
        recorder.onVoiceDetected(voiceAt(100.0 - i));
        recorder.onEMFReading(readingAt(5.0 - i));
    }
    recorder.stopRecording();
    bool ok = false;
    const QList<QJsonObject> lines = readJsonLines(tmp.filePath("events.jsonl"), &ok);
    QVERIFY(ok);
    QCOMPARE(lines.size(), 3);
    QStringList rows = csvLines(tmp.path());
    rows.removeFirst();
    QCOMPARE(rows.size(), 3);
    double previous = 0.0;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(lines.at(i).value("session_time").isDouble());
        const double lineTime = lines.at(i).value("session_time").toDouble();
        // section(',', 5) returns the sixth field to the end of the row, which is the session
        // time.
        const QString last = rows.at(i).section(',', 5);
        QVERIFY2(QRegularExpression("^\\d+\\.\\d{3}$").match(last).hasMatch(), qPrintable(rows.at(i)));
        const double rowTime = last.toDouble();
        // Each line, then its row, on one clock; the row's three decimals round by up to 0.0005.
        QVERIFY(lineTime + 0.0005 >= previous && rowTime + 0.0005 >= lineTime);
        previous = rowTime;
    }
}

void TestSessionRecorder::existingSessionGetsSuffixedFolder_data()
{
    QTest::addColumn<QString>("separator");
    QTest::newRow("plain path") << QString();
    QTest::newRow("trailing separator") << QString("/");
}

void TestSessionRecorder::existingSessionGetsSuffixedFolder()
{
    QFETCH(QString, separator);
    QTemporaryDir tmp;
    // This folder does not exist yet; the first start creates it under exactly this name.
    const QString dir = tmp.filePath("2025-10-31_23-59-07");
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(dir + separator, liveSession()));
    // A trailing separator is dropped, so both rows report the same folder.
    QCOMPARE(recorder.sessionDirectory(), dir);
    recorder.onAudioSamples(tone(4800), 1e8, 48000);
    recorder.onVoiceDetected(voiceAt(1.0));
    recorder.stopRecording();
    const QByteArray firstWav = readAll(dir + "/audio_sweep.wav");
    const QByteArray firstEvents = readAll(dir + "/events.jsonl");
    const QByteArray firstMeta = readAll(dir + "/session.json");

    for (const QString &suffix : {QString("_2"), QString("_3")}) {
        // The folder from the earlier start exists, so each new start takes the next free suffix,
        // _2 and then _3, rather than writing into it.
        QVERIFY(recorder.startRecording(dir + separator, liveSession()));
        QCOMPARE(recorder.sessionDirectory(), dir + suffix);
        recorder.onAudioSamples(tone(480), 1e8, 16000);
        recorder.stopRecording();
        QVERIFY(QFileInfo::exists(dir + suffix + "/session.json"));
    }
    QCOMPARE(readAll(dir + "/audio_sweep.wav"), firstWav);
    QCOMPARE(readAll(dir + "/events.jsonl"), firstEvents);
    QCOMPARE(readAll(dir + "/session.json"), firstMeta);
    // 4800 samples at 2 bytes make 9600, so the first WAV kept only its own audio.
    QCOMPARE(readWav(dir + "/audio_sweep.wav").dataSize, 9600u);
}

void TestSessionRecorder::startWhileRecordingFinishesFirst()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.filePath("first"), liveSession()));
    recorder.onAudioSamples(tone(4800), 1e8, 48000);
    recorder.onTranscriptionReady(transcriptionAt(1.0, VoiceSource::RadioSweep));
    // Starting while recording finalizes the first folder before opening the second, and the
    // recorder stays in the recording state.
    QVERIFY(recorder.startRecording(tmp.filePath("second"), liveSession()));
    QVERIFY(recorder.isRecording());
    QCOMPARE(recorder.sessionDirectory(), tmp.filePath("second"));

    const WavInfo first = readWav(tmp.filePath("first/audio_sweep.wav"));
    QVERIFY(first.valid);
    QCOMPARE(first.dataSize, 9600u);
    // The RIFF size is the data size plus 36, patched when the first session was finished.
    QCOMPARE(first.riffSize, 9636u);
    QCOMPARE(readJson(tmp.filePath("first/transcriptions.json")).array().size(), 1);

    recorder.onAudioSamples(tone(160), 1e8, 16000);
    recorder.stopRecording();
    // The new session takes its rate from its own first block: 160 samples at 16 kHz give 320
    // bytes, and the first WAV stays at 9600.
    QCOMPARE(readWav(tmp.filePath("second/audio_sweep.wav")).dataSize, 320u);
    QCOMPARE(readWav(tmp.filePath("first/audio_sweep.wav")).dataSize, 9600u);
}

void TestSessionRecorder::otherRateBlocksAreConverted()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    recorder.onAudioSamples(tone(4800), 1e8, 48000); // 0.1 s
    for (int i = 0; i < 50; ++i)
        recorder.onAudioSamples(tone(1600), 1e8, 16000); // 5 s
    recorder.stopRecording();
    const WavInfo wav = readWav(tmp.filePath("audio_sweep.wav"));
    QCOMPARE(wav.sampleRate, 48000u);
    const double seconds = double(wav.dataSize) / 2.0 / 48000.0;
    QVERIFY2(std::abs(seconds - 5.1) <= 0.1, qPrintable(QString::number(seconds)));
}

void TestSessionRecorder::folderStaysCurrentWhileRecording()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    // Complete from the start: the summaries are there before anything arrives.
    for (const char *name : {"anomalies.json", "transcriptions.json", "correlated_events.json"})
        QCOMPARE(readAll(tmp.filePath(name)), QByteArray("[\n]\n"));
    recorder.onAudioSamples(tone(4800), 1e8, 48000);
    recorder.onTranscriptionReady(transcriptionAt(1.0, VoiceSource::RadioSweep));
    // Without a stop, within about a second: sizes patched, summary replaced.
    QTRY_COMPARE_WITH_TIMEOUT(readWav(tmp.filePath("audio_sweep.wav")).dataSize, 9600u, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(readJson(tmp.filePath("transcriptions.json")).array().size(), 1, 3000);
    // 9600 + 36, the same rule as for a finished file.
    QCOMPARE(readWav(tmp.filePath("audio_sweep.wav")).riffSize, 9636u);
    QVERIFY(recorder.isRecording());
}

void TestSessionRecorder::applicationVersionIsWritten()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    recorder.setApplicationVersion(QStringLiteral("1.2.0"));
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    recorder.stopRecording();
    QCOMPARE(readJson(tmp.filePath("session.json")).object().value("app_version").toString(), QString("1.2.0"));
}

void TestSessionRecorder::spikeRuleInSessionJson_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<QString>("modeKey");
    // Mode -1 leaves the rule untouched, so this row checks the default, absolute at 5.0 mG.
    QTest::newRow("default") << -1 << 5.0 << "absolute";
    QTest::newRow("absolute, raised") << int(EMFThresholdMode::Absolute) << 12.5 << "absolute";
    QTest::newRow("above the room's baseline") << int(EMFThresholdMode::AboveBaseline) << 2.5 << "above_baseline";
}

void TestSessionRecorder::spikeRuleInSessionJson()
{
    QFETCH(int, mode);
    QFETCH(double, threshold);
    QFETCH(QString, modeKey);
    QTemporaryDir tmp;
    SessionRecorder recorder;
    // Only non-negative modes call setEmfSpikeRule, converting the int column back to the enum.
    if (mode >= 0) {
        EMFSpikeRule rule;
        rule.mode = EMFThresholdMode(mode);
        rule.thresholdMilligauss = threshold;
        recorder.setEmfSpikeRule(rule);
    }
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    recorder.stopRecording();
    const QJsonObject meta = readJson(tmp.filePath("session.json")).object();
    QCOMPARE(meta.value("emf_threshold_mode").toString(), modeKey);
    QCOMPARE(meta.value("emf_threshold_mg").toDouble(), threshold);
    // Set before the start, so no line says it changed.
    QVERIFY(readAll(tmp.filePath("events.jsonl")).isEmpty());
}

void TestSessionRecorder::settingsChangedWhileRecordingAreLines()
{
    QTemporaryDir tmp;
    SessionRecorder recorder;
    recorder.setCaptureMode(QStringLiteral("Interactive"));
    QVERIFY(recorder.startRecording(tmp.filePath("first"), liveSession()));
    // Setting the same mode again writes no line; only an actual change does, as the count of two
    // below shows.
    recorder.setCaptureMode(QStringLiteral("Interactive")); // unchanged: no line
    recorder.setCaptureMode(QStringLiteral("Standalone"));  // the microphone went away
    EMFSpikeRule rule;
    rule.mode = EMFThresholdMode::AboveBaseline;
    rule.thresholdMilligauss = 3.0;
    recorder.setEmfSpikeRule(rule);
    recorder.stopRecording();
    recorder.setCaptureMode(QStringLiteral("Passive Listen")); // idle: for the next start only

    const QJsonObject first = readJson(tmp.filePath("first/session.json")).object();
    // session.json keeps the values from the start; changes made while recording appear only as
    // lines.
    QCOMPARE(first.value("capture_mode").toString(), QString("Interactive"));
    QCOMPARE(first.value("emf_threshold_mode").toString(), QString("absolute"));
    bool ok = false;
    const QList<QJsonObject> lines = readJsonLines(tmp.filePath("first/events.jsonl"), &ok);
    QVERIFY(ok);
    QCOMPARE(lines.size(), 2);
    // Each settings_changed line carries all current settings, not just the changed one: the first
    // still states the absolute rule, and the second repeats the new capture mode.
    QCOMPARE(lines.at(0).keys(), (QStringList{"capture_mode", "emf_threshold_mg", "emf_threshold_mode",
                                              "session_time", "type"}));
    QCOMPARE(lines.at(0).value("type").toString(), QString("settings_changed"));
    QCOMPARE(lines.at(0).value("capture_mode").toString(), QString("Standalone"));
    QCOMPARE(lines.at(0).value("emf_threshold_mode").toString(), QString("absolute"));
    QCOMPARE(lines.at(1).value("capture_mode").toString(), QString("Standalone"));
    QCOMPARE(lines.at(1).value("emf_threshold_mode").toString(), QString("above_baseline"));
    QCOMPARE(lines.at(1).value("emf_threshold_mg").toDouble(), 3.0);

    QVERIFY(recorder.startRecording(tmp.filePath("second"), liveSession()));
    recorder.stopRecording();
    const QJsonObject second = readJson(tmp.filePath("second/session.json")).object();
    // The idle setting and the rule set during the first session both carry into the next start as
    // its metadata, and no line is written for them.
    QCOMPARE(second.value("capture_mode").toString(), QString("Passive Listen"));
    QCOMPARE(second.value("emf_threshold_mode").toString(), QString("above_baseline"));
    QCOMPARE(second.value("emf_threshold_mg").toDouble(), 3.0);
    QVERIFY(readAll(tmp.filePath("second/events.jsonl")).isEmpty());
}

void TestSessionRecorder::correlatedEventsBeyondTheSummaryBoundAreKept()
{
    // Near wiring with the absolute rule every reading is a spike, and a long night may pair
    // more of them with voices than the summary holds.
    constexpr int kBound = JsonArrayText::kDefaultMaxEntries;
    // Going 25 past the bound makes the overflow path run repeatedly after the first refusal.
    constexpr int kEvents = kBound + 25;
    QTemporaryDir tmp;
    LogCapture log;
    SessionRecorder recorder;
    // summaryFull must fire once, however many events overflow.
    QSignalSpy full(&recorder, &SessionRecorder::summaryFull);
    QVERIFY(recorder.startRecording(tmp.path(), liveSession()));
    CorrelatedEvent event;
    event.voiceEvent = voiceAt(1.0);
    event.emfReading.emfMilligauss = 6.0;
    for (int i = 1; i <= kEvents; ++i) {
        event.eventNumber = quint64(i);
        // Each event has its own number, so none replaces an earlier summary entry.
        event.timestamp = i * 0.1;
        recorder.onCorrelatedEvent(event);
    }
    recorder.stopRecording();

    // The summary holds exactly the bound and no more.
    QCOMPARE(readJson(tmp.filePath("correlated_events.json")).array().size(), kBound);
    QFile events(tmp.filePath("events.jsonl"));
    QVERIFY(events.open(QIODevice::ReadOnly));
    int lines = 0;
    qint64 lastNumber = 0;
    while (!events.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(events.readLine()).object();
        QCOMPARE(line.value("type").toString(), QString("correlated_event"));
        lastNumber = line.value("event_number").toInteger();
        ++lines;
    }
    // Every event, the overflow included, still has its line in order, so the last line carries
    // the last number.
    QCOMPARE(lines, kEvents);
    QCOMPARE(lastNumber, qint64(kEvents));

    // Said once, plainly: which file, how many it keeps, where the rest are.
    QCOMPARE(full.size(), 1);
    QCOMPARE(full.at(0).at(0).toString(),
             QString("correlated_events.json is full: it keeps its first 50000 entries; later correlated events "
                     "are in events.jsonl."));
    QCOMPARE(log.countContaining("SessionRecorder: We keep the first 50000 entries in correlated_events.json"), 1);
    QCOMPARE(log.countContaining("the event log goes on"), 0);
}

QTEST_GUILESS_MAIN(TestSessionRecorder)
#include "tst_sessionrecorder.moc"
