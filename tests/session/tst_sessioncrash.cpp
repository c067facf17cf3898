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

QTEST_GUILESS_MAIN(TestSessionCrash)
#include "tst_sessioncrash.moc"
