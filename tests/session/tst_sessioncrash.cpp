// A recording cut short from outside: a killed process and a file-size limit that makes
// writes fail. The recorder runs in vesk-session-writer, a process of its own.
#include "tests/session/SessionFiles.h"
#include "tests/support/FileSizeLimit.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestSessionCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedRecordingStaysReadable();
    void writeFailureReportedOnceAndEarlierDataKept();
    void fullDiskKeepsTheLastSavedSummary();
    void fullDiskLeavesNoEmptyFiles_data();
    void fullDiskLeavesNoEmptyFiles();
};

void TestSessionCrash::killedRecordingStaysReadable()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("session");
    QProcess writer;
    writer.start(VESK_SESSION_WRITER, {"live", dir});
    QVERIFY(writer.waitForStarted());
    QByteArray out;
    // About three seconds of recording, counted by the writer's own ticks.
    QTRY_VERIFY_WITH_TIMEOUT((out += writer.readAllStandardOutput()).contains("tick 30\n"), 30000);
    writer.kill(); // SIGKILL: no stop, no destructor
    QVERIFY(writer.waitForFinished());
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

    QVERIFY(readJson(dir + "/session.json").isObject());
    bool ok = false;
    const QList<QJsonObject> lines = readJsonLines(dir + "/events.jsonl", &ok);
    QVERIFY(ok);
    QVERIFY(lines.size() >= 6);
    const QByteArray csv = readAll(dir + "/emf_timeline.csv");
    QVERIFY(csv.endsWith('\n'));
    const QList<QByteArray> rows = csv.split('\n');
    QVERIFY(rows.size() >= 30);
    for (const QByteArray &row : rows)
        QVERIFY2(row.isEmpty() || row.count(',') == 5, row.constData());
    for (const char *name : {"/anomalies.json", "/transcriptions.json", "/correlated_events.json"})
        QVERIFY2(readJson(dir + name).isArray(), name);
    // Saved at least once a second: the first two seconds' entries are in.
    QVERIFY(readJson(dir + "/transcriptions.json").array().size() >= 2);
    QVERIFY(readJson(dir + "/correlated_events.json").array().size() >= 2);

    const WavInfo wav = readWav(dir + "/audio_sweep.wav");
    QVERIFY(wav.valid);
    QCOMPARE(wav.sampleRate, 48000u);
    QVERIFY(wav.dataSize > 0);
    QVERIFY(qint64(wav.dataSize) <= wav.data.size());
    // All the audio but the last second is counted, give or take a 100 ms block either side
    // for the two timers' jitter.
    const qint64 uncounted = wav.data.size() - qint64(wav.dataSize);
    QVERIFY2(uncounted <= 96000 + 2 * 9600, qPrintable(QString::number(uncounted)));
    QCOMPARE(wav.riffSize, wav.dataSize + 36);
}

void TestSessionCrash::writeFailureReportedOnceAndEarlierDataKept()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("session");
    constexpr rlim_t kLimit = 256 * 1024;
    QProcess writer;
    vesk::halvane::test::limitFileSize(writer, kLimit);
    writer.start(VESK_SESSION_WRITER, {"fill", dir});
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    const QString out = QString::fromUtf8(writer.readAllStandardOutput());
    const QString err = QString::fromUtf8(writer.readAllStandardError());

    QCOMPARE(out.count("FAILED "), 1);
    QVERIFY2(out.contains("FAILED We could not write audio_sweep.wav"), qPrintable(out));
    QCOMPARE(err.count("SessionRecorder: We could not write audio_sweep.wav: "), 1);
    QVERIFY(out.contains("DONE"));

    // What reached the disk is described by the header and plays.
    const WavInfo wav = readWav(dir + "/audio_sweep.wav");
    QVERIFY(wav.valid);
    QVERIFY(wav.fileSize <= qint64(kLimit));
    QVERIFY(wav.dataSize > 0);
    QCOMPARE(qint64(wav.dataSize), wav.data.size());
    QCOMPARE(wav.riffSize, wav.dataSize + 36);

    // The other files were written on, before and after the failure.
    bool ok = false;
    QCOMPARE(readJsonLines(dir + "/events.jsonl", &ok).size(), 10);
    QVERIFY(ok);
    QCOMPARE(readAll(dir + "/emf_timeline.csv").count('\n'), 11);
    QVERIFY(readJson(dir + "/session.json").isObject());
}

namespace {

// Runs the writer as if the disk were full past `limit` bytes per file; its printed lines.
QString runLimited(const QString &mode, const QString &dir, rlim_t limit, QString *log)
{
    QProcess writer;
    vesk::halvane::test::limitFileSize(writer, limit);
    writer.start(VESK_SESSION_WRITER, {mode, dir});
    if (!writer.waitForFinished(60000) || writer.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("writer did not finish");
    if (log)
        *log = QString::fromUtf8(writer.readAllStandardError());
    return QString::fromUtf8(writer.readAllStandardOutput());
}

} // namespace

void TestSessionCrash::fullDiskKeepsTheLastSavedSummary()
{
    // 10 entries fit; 222 do not, while their 222 event lines still do. The summary that
    // could not be brought up to date keeps what it held before, and the user is told why.
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("session");
    const QString out = runLimited(QStringLiteral("summaries"), dir, 64 * 1024, nullptr);
    QVERIFY2(out.contains("DONE"), qPrintable(out));
    QCOMPARE(out.count("FAILED "), 1);
    QVERIFY2(out.contains("FAILED We could not write correlated_events.json of the recording (File too large)"), qPrintable(out));

    const QJsonDocument summary = readJson(dir + "/correlated_events.json");
    QVERIFY2(summary.isArray(), readAll(dir + "/correlated_events.json").left(200).constData());
    QCOMPARE(summary.array().size(), 10);
    QVERIFY(QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(".json.").isEmpty()); // no temporary left
    QVERIFY(readJson(dir + "/session.json").isObject());
}

void TestSessionCrash::fullDiskLeavesNoEmptyFiles_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("failedFile");
    // Nothing fits: no file may be left as if it were written, and no line claims a header.
    QTest::newRow("full from the start") << QStringLiteral("fill") << 0 << QStringLiteral("session.json");
    // Small files fit, 2 s snippets do not.
    QTest::newRow("snippets too large") << QStringLiteral("snippets") << 16 * 1024 << QStringLiteral("audio_snippets");
}

void TestSessionCrash::fullDiskLeavesNoEmptyFiles()
{
    QFETCH(QString, mode);
    QFETCH(int, limit);
    QFETCH(QString, failedFile);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("session");
    QString log;
    const QString out = runLimited(mode, dir, rlim_t(limit), &log);
    QVERIFY2(out.contains("DONE"), qPrintable(out));
    QVERIFY2(out.contains("FAILED We could not write " + failedFile), qPrintable(out));
    // The system's reason, never Qt's "Unknown error" for a short write.
    QVERIFY2(!out.contains("Unknown error"), qPrintable(out));
    QVERIFY2(out.contains("(File too large)"), qPrintable(out));
    QVERIFY2(!log.contains("We wrote WAV header") || limit > 0, qPrintable(log));

    const QFileInfo sessionJson(dir + "/session.json");
    QVERIFY(!sessionJson.exists() || readJson(sessionJson.filePath()).isObject());
    const QFileInfoList snippets = QDir(dir + "/audio_snippets").entryInfoList(QDir::Files);
    QVERIFY2(snippets.isEmpty(), qPrintable(snippets.value(0).fileName()));
    bool ok = false;
    for (const QJsonObject &line : readJsonLines(dir + "/events.jsonl", &ok))
        QCOMPARE(line.value("snippet_file").toString(), QString());
    QVERIFY(ok);
}

QTEST_GUILESS_MAIN(TestSessionCrash)
#include "tst_sessioncrash.moc"
