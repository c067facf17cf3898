/*
 * Checks how SessionPlayer loads a recorded session folder. Each data row lists the files to
 * create in a temporary folder and the expected outcome: loading succeeds only when session.json
 * is there, events.jsonl is optional and is reported in the success log line, and a missing path
 * or a plain file where the folder should be fails as not existing. Spies check that exactly one
 * of sessionLoaded and loadError fires and that it carries the path. A second case checks that a
 * failed load keeps the earlier session loaded.
 */
#include "session/SessionPlayer.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::halvane;

class TestSessionPlayer : public QObject
{
    Q_OBJECT

private slots:
    void loadSession_data();
    void loadSession();
    void failedLoadKeepsEarlierSession();
};

void TestSessionPlayer::loadSession_data()
{
    QTest::addColumn<QStringList>("files");  // created in the folder; "" as path: a plain file
    QTest::addColumn<QString>("target");     // "dir", "file" or "none"
    QTest::addColumn<QString>("error");      // expected error prefix, empty for success
    QTest::addColumn<QString>("logSuffix");  // end of the success debug line
    QTest::newRow("only session.json") << QStringList{"session.json"} << "dir" << QString() << "| events.jsonl: false";
    QTest::newRow("both files") << QStringList{"session.json", "events.jsonl"} << "dir" << QString() << "| events.jsonl: true";
    QTest::newRow("events without metadata") << QStringList{"events.jsonl"} << "dir" << "Missing session.json in " << QString();
    // A plain file at the session path fails just like no path at all, so the player needs a
    // directory, not just an existing path.
    QTest::newRow("plain file") << QStringList{} << "file" << "Session directory does not exist: " << QString();
    QTest::newRow("nothing") << QStringList{} << "none" << "Session directory does not exist: " << QString();
}

void TestSessionPlayer::loadSession()
{
    QFETCH(QStringList, files);
    QFETCH(QString, target);
    QFETCH(QString, error);
    QFETCH(QString, logSuffix);
    QTemporaryDir tmp;
    // The subfolder is not created here; only the "dir" and "file" branches put something at this
    // path, so the "none" rows point at nothing.
    QString path = tmp.filePath("session");
    if (target == "dir") {
        QVERIFY(QDir().mkpath(path));
        for (const QString &name : files) {
            QFile f(path + "/" + name);
            // Opening for writing creates an empty file; these rows pass with empty files, so only
            // their presence matters to loading.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    } else if (target == "file") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    // The capture must exist before the player, because the player logs its creation line while it
    // is being constructed.
    LogCapture log;
    SessionPlayer player;
    QVERIFY(log.contains(QtDebugMsg, "[SessionPlayer] Session player created (Phase 2 — playback pending)"));
    QSignalSpy loaded(&player, &SessionPlayer::sessionLoaded);
    QSignalSpy failed(&player, &SessionPlayer::loadError);
    const bool ok = player.loadSession(path);
    // Success is expected exactly when the row has no error prefix, and isLoaded must agree with
    // the return value.
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(player.isLoaded(), ok);
    if (ok) {
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.at(0).at(0).toString(), path);
        QVERIFY(failed.isEmpty());
        QVERIFY(log.contains(QtDebugMsg, "[SessionPlayer] Loaded session from: " + path + " " + logSuffix));
        QCOMPARE(player.sessionDirectory(), path);
    } else {
        QVERIFY(loaded.isEmpty());
        QCOMPARE(failed.size(), 1);
        // The message is the row's prefix followed by the path, e.g. "Missing session.json in " +
        // path.
        QCOMPARE(failed.at(0).at(0).toString(), error + path);
    }
}

void TestSessionPlayer::failedLoadKeepsEarlierSession()
{
    QTemporaryDir tmp;
    QFile f(tmp.filePath("session.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    SessionPlayer player;
    QVERIFY(player.loadSession(tmp.path()));
    // This path does not exist, so the load fails; the folder loaded before must stay the current
    // one.
    QVERIFY(!player.loadSession(tmp.filePath("missing")));
    QVERIFY(player.isLoaded());
    QCOMPARE(player.sessionDirectory(), tmp.path());
}

QTEST_GUILESS_MAIN(TestSessionPlayer)
#include "tst_sessionplayer.moc"
