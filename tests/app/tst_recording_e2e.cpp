// The program recording an investigation end to end: the simulated receiver sweeping FM, the
// simulated meter on a pseudo-terminal, a spoken question on a simulated microphone (a private
// PulseAudio server) and a loaded speech model. REC for about ten seconds, then STOP REC: the
// session folder holds every file, and what the files say is what the window showed.
#include "tests/app/MainWindowTestAccess.h"
#include "tests/app/SimulatedMeter.h"
#include "tests/support/PulseAudioSimulation.h"
#include "tests/support/TalkingBand.h"
#include "tests/support/WidgetLookup.h"
#include "audio/AudioDemodulator.h"
#include "audio/MicrophoneInput.h"
#include "emf/EMFSerialReader.h"
#include "sdr/SweepEngine.h"
#include "session/SessionRecorder.h"
#include "speech/WhisperTranscriber.h"
#include "tools/whispermodel/WhisperModelWriter.h"
#include "widgets/DetectionLogWidget.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>

#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;
using vesk::halvane::test::PulseAudioSimulation;
using vesk::halvane::test::SimulatedMeter;
using vesk::halvane::test::speakInto;

// Fixtures shared by the single test and built once in initTestCase: a scratch folder, a private
// PulseAudio server for the simulated microphone, the simulated meter, a generated speech model
// and a spoken question. cleanupTestCase stops the meter and the audio server again.
class TestRecordingE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordsWhatTheWindowShows();

private:
    // Holds the model, the question WAV and the meter's files. Being declared first, it is
    // destroyed last, after the server and the meter that use it.
    QTemporaryDir m_dir;
    PulseAudioSimulation m_pulse;
    SimulatedMeter m_meter;
    // Path of the generated speech model, loaded into the window's transcriber by the test itself.
    QString m_model;
    // WAV of the spoken question, played into the simulated microphone once recording has started.
    QString m_question;
};

void TestRecordingE2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // If the private audio server does not start, the whole case fails here, and the failure shows
    // the server's own error text.
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));

    QVERIFY(m_meter.start(m_dir.path()));

    m_model = m_dir.filePath(QStringLiteral("ggml-fixed.bin"));
    WhisperModelWriter::Options options;
    options.fixedText = std::string(" hello");
    // write returns an empty string on success. A non-empty string is the error, and it appears in
    // the comparison failure.
    QCOMPARE(WhisperModelWriter::write(m_model, options), QString());

    m_question = m_dir.filePath(QStringLiteral("question.wav"));
    QVERIFY(speakInto(m_question, QStringLiteral("Is anybody here with us tonight? Give us a sign.")));
}

void TestRecordingE2E::cleanupTestCase()
{
    m_meter.stop();
    m_pulse.stop();
}

void TestRecordingE2E::recordsWhatTheWindowShows()
{
    // Voices come from talking stations only; a band of them gives some every pass.
    qputenv("VESK_SIM_RECEIVER_ARGS", test::talkingFmBandArgs());
    // The window is built only after the receiver arguments are set, so the simulated receiver it
    // opens at start-up is given them.
    MainWindow window;
    window.show();
    MainWindowTestAccess access(window);
    // The model has to be loaded before REC, so the question asked during the recording can
    // produce an investigator transcription.
    QVERIFY(access.transcriber()->loadModel(m_model));

    // Start-up opens the receiver, sweeps FM and connects the meter.
    QTRY_VERIFY_WITH_TIMEOUT(access.sweepEngine()->isSweeping(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(access.emfReader()->isConnected(), 20000);
    child<QAbstractButton>(window, "interactiveCaptureButton")->click();
    // The mode label confirms the click took effect before recording starts.
    QCOMPARE(child<QLabel>(window, "modeStatus")->text(), QStringLiteral("MODE: Interactive"));

    // What the chain delivers while recording, counted the way the recorder receives it: on
    // the chain thread, right after the recorder, for as long as the recorder records.
    SessionRecorder *recorder = access.recorder();
    // These are atomics because the lambdas run on the chain thread through direct connections,
    // while the test thread reads the totals after STOP REC.
    std::atomic<qint64> audioSamples{0};
    std::atomic<int> audioBlocks{0};
    std::atomic<quint32> audioRate{0};
    std::atomic<int> readings{0};
    // This is the context object of both connections. Being declared after the atomics, it is
    // destroyed first, which drops the lambdas before the counters they write to go away.
    QObject counter;
    connect(
        access.demodulator(), &AudioDemodulator::audioReady, &counter,
        [&, recorder](const std::vector<float> &samples, double, quint32 rate) {
            // Blocks delivered before REC or after STOP REC are not counted, so the total matches
            // only what the recorder could have written.
            if (!recorder->isRecording())
                return;
            audioSamples += qint64(samples.size());
            ++audioBlocks;
            // The rate of the last counted block is kept. It is compared later with the
            // sample-rate field of the WAV header.
            audioRate = rate;
        },
        Qt::DirectConnection);
    connect(
        access.emfReader(), &EMFSerialReader::readingReceived, &counter,
        [&, recorder](const EMFReading &) {
            if (recorder->isRecording())
                ++readings;
        },
        Qt::DirectConnection);

    auto *log = child<DetectionLogWidget>(window, "detectionLog");
    // Counts the log entries of one kind, such as "voice" or "transcription", at the moment it is
    // called.
    auto countShown = [log](const QString &kind) {
        return std::count_if(log->entries().cbegin(), log->entries().cend(),
                             [&kind](const DetectionLogWidget::LogEntry &e) { return e.kind == kind; });
    };

    child<QPushButton>(window, "recButton")->click();
    QVERIFY(access.recorder()->isRecording());
    // These are baselines: detections shown while sweeping before REC are subtracted, so only
    // those made during the recording are compared with the files.
    const auto voicesBefore = countShown(QStringLiteral("voice"));
    const auto transcriptionsBefore = countShown(QStringLiteral("transcription"));
    QElapsedTimer recorded;
    recorded.start();
    QVERIFY(m_pulse.startMicrophoneFeed(m_question));
    auto *transcript = child<QPlainTextEdit>(window, "transcriptView");
    // Waits until the question has been heard and transcribed into the transcript view, allowing
    // up to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(transcript->toPlainText().contains(QStringLiteral("INVESTIGATOR: \"")), 30000);
    // The rest of about ten seconds: sweeping, meter readings, detections.
    QTest::qWait(int(qMax<qint64>(0, 10000 - recorded.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(countShown(QStringLiteral("voice")) > voicesBefore, 30000);
    // The window's counts are taken before STOP REC, so they cover the same stretch the recorder
    // wrote.
    const auto voicesShown = countShown(QStringLiteral("voice")) - voicesBefore;
    const auto transcriptionsShown = countShown(QStringLiteral("transcription")) - transcriptionsBefore;
    child<QPushButton>(window, "stopRecButton")->click();
    QVERIFY(!access.recorder()->isRecording());
    // At 1000 entries or more the log may have dropped old entries, and the before/after
    // differences would no longer match the file.
    QVERIFY2(log->entries().size() < 1000, "the log dropped entries: counts would not compare");

    const QString folder = access.recorder()->sessionDirectory();
    QVERIFY(folder.startsWith(QDir::homePath() + QStringLiteral("/VESK-Halvane/sessions/")));

    // events.jsonl: one line per detection and transcription the window showed.
    QFile events(folder + QStringLiteral("/events.jsonl"));
    QVERIFY(events.open(QIODevice::ReadOnly));
    int voiceLines = 0, transcriptionLines = 0, investigatorLines = 0;
    // Splitting on newlines leaves an empty last piece after the final newline, and the check
    // below skips it.
    for (const QByteArray &line : events.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QVERIFY2(object.contains(QStringLiteral("session_time")), line.constData());
        const QString type = object.value(QStringLiteral("type")).toString();
        if (type == QStringLiteral("voice_detected")) {
            ++voiceLines;
            const QString snippet = object.value(QStringLiteral("snippet_file")).toString();
            // 44 bytes is the size of a canonical WAV header. A larger file means the snippet
            // holds at least some audio.
            QVERIFY2(QFileInfo(folder + QLatin1Char('/') + snippet).size() > 44, qPrintable(snippet));
        } else if (type == QStringLiteral("transcription")) {
            ++transcriptionLines;
            if (object.value(QStringLiteral("source")).toString() == QStringLiteral("investigator"))
                ++investigatorLines;
        }
    }
    // Each line in the file must correspond to exactly one entry the window showed during the
    // recording.
    QCOMPARE(voiceLines, int(voicesShown));
    QCOMPARE(transcriptionLines, int(transcriptionsShown));
    QVERIFY2(voiceLines > 0, "no voice was detected while recording");
    QVERIFY2(investigatorLines > 0, "the investigator's question was not transcribed");

    // emf_timeline.csv: a row per reading.
    QFile csv(folder + QStringLiteral("/emf_timeline.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // trimmed removes the trailing newline, so split gives no empty last row. The first row is the
    // column header.
    const QList<QByteArray> rows = csv.readAll().trimmed().split('\n');
    QVERIFY(rows.first().startsWith("timestamp,emf_milligauss,ef_vm,rf_mw_cm2,is_spike"));
    // Subtracting the header row, the CSV must hold exactly one row per reading counted during the
    // recording.
    QCOMPARE(rows.size() - 1, readings.load());
    QVERIFY(readings > 20);

    // audio_sweep.wav: the audio the chain delivered, within one block.
    QFile wav(folder + QStringLiteral("/audio_sweep.wav"));
    QVERIFY(wav.open(QIODevice::ReadOnly));
    // In a canonical 44-byte header, offset 24 is the sample rate. Offset 40 is the size of the
    // data chunk in bytes.
    const QByteArray header = wav.read(44);
    QCOMPARE(header.size(), 44);
    QCOMPARE(qFromLittleEndian<quint32>(header.constData() + 24), audioRate.load());
    // Dividing bytes by 2 gives 16-bit mono samples. For example, 320000 bytes is 160000 samples.
    const qint64 dataSamples = qFromLittleEndian<quint32>(header.constData() + 40) / 2;
    // The data size recorded in the header must agree with the file's actual length.
    QCOMPARE(dataSamples, (wav.size() - 44) / 2);
    // This is the average block size, used as the tolerance below. It is 0 when no block was
    // counted, which avoids a division by zero.
    const qint64 block = audioBlocks ? audioSamples.load() / audioBlocks.load() : 0;
    QVERIFY2(qAbs(dataSamples - audioSamples) <= block,
             qPrintable(QStringLiteral("%1 samples written, %2 delivered").arg(dataSamples).arg(audioSamples.load())));

    // The remaining files are checked only for existing and parsing as JSON.
    for (const char *name : {"session.json", "transcriptions.json", "correlated_events.json", "anomalies.json"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), name);
        QJsonParseError error;
        // The parsed document is discarded. Only the parse error is examined.
        QJsonDocument::fromJson(file.readAll(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, name);
    }
}

QTEST_MAIN(TestRecordingE2E)
#include "tst_recording_e2e.moc"
