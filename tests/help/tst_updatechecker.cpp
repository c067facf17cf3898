/*
 * Tests UpdateChecker and the endpoints helpers against a local HTTPS test server. initTestCase
 * makes the process accept that server and points the server variable at it, so every checker
 * built later asks it. Each check test registers a canned Response for "/halvane/updates.php",
 * builds a fresh checker, and waits for exactly one of updateAvailable, upToDate or checkFailed.
 * isNewer, baseFor, hasServer and failureReason are driven straight from data tables. Tests that
 * change the server variable save it first and put it back, because later tests depend on the
 * value set at start.
 */
#include "common/Endpoints.h"
#include "help/UpdateChecker.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vesk::halvane;

class TestUpdateChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void stalledServerFailsTheCheck();
    void sendsUserAgent();
    void isNewer_data();
    void isNewer();
    void serverOverride_data();
    void serverOverride();
    void refusedOverrideIsLoggedOnce();
    void hasServer_data();
    void hasServer();
    void withoutAServerNobodyIsAsked();
    void failureReasons_data();
    void failureReasons();

private:
    // One server for the whole run; each test registers the response it needs for a path before it
    // starts a check.
    HttpsTestServer m_server;
};

void TestUpdateChecker::initTestCase()
{
    // This has to succeed before any checker connects, or every HTTPS request to the local server
    // would fail its handshake.
    QVERIFY(HttpsTestServer::trustInThisProcess());
    QVERIFY2(m_server.listen(), qPrintable(m_server.errorString()));
    qputenv(endpoints::kServerVariable, (m_server.origin() + "/halvane").toUtf8());
}

void TestUpdateChecker::answers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location"); // relative to the server's origin, or absolute
    // The signal column names the spy to inspect. Text is the reported version on success, or a
    // piece of the reason on failure.
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("text");

    const QByteArray newer = R"({"version":"1.3.0","pkg_url":"https://example.org/v.deb","notes":"Fixes"})";
    // answers() always calls the checker with "1.2.0", so an equal version yields upToDate
    // carrying that current version.
    QTest::newRow("same version") << QByteArray(R"({"version":"1.2.0","pkg_url":"https://example.org/v.deb"})")
                                  << 200 << QByteArray() << "upToDate" << "1.2.0";
    QTest::newRow("newer with package") << newer << 200 << QByteArray() << "updateAvailable" << "1.3.0";
    // A newer version alone is not enough. Without a package URL, and for the http and file URLs
    // below, the result is upToDate with the current version.
    QTest::newRow("newer without package") << QByteArray(R"({"version":"1.3.0"})") << 200 << QByteArray()
                                           << "upToDate" << "1.2.0";
    QTest::newRow("newer with http package")
        << QByteArray(R"({"version":"1.3.0","pkg_url":"http://example.org/v.deb"})") << 200 << QByteArray()
        << "upToDate" << "1.2.0";
    QTest::newRow("newer with file package")
        << QByteArray(R"({"version":"1.3.0","pkg_url":"file:///bin/sh"})") << 200 << QByteArray() << "upToDate"
        << "1.2.0";
    // The version must be a JSON string. A number is reported as if no version were given.
    QTest::newRow("version is a number") << QByteArray(R"({"version":2,"pkg_url":"https://example.org/v.deb"})")
                                         << 200 << QByteArray() << "checkFailed"
                                         << "The update server did not report a version.";
    const QString unexpected = "We received an unexpected response from the update server.";
    // Any body that is not a complete JSON object gets the same generic reason.
    QTest::newRow("html page") << QByteArray("<html><body>Oops</body></html>") << 200 << QByteArray()
                               << "checkFailed" << unexpected;
    QTest::newRow("array") << QByteArray(R"([{"version":"9.0"}])") << 200 << QByteArray() << "checkFailed"
                           << unexpected;
    QTest::newRow("empty body") << QByteArray() << 200 << QByteArray() << "checkFailed" << unexpected;
    QTest::newRow("truncated object") << QByteArray(R"({"version":"1.3.0")") << 200 << QByteArray() << "checkFailed"
                                      << unexpected;
    // One byte over kMaxReplyBytes is enough to be refused as too large.
    QTest::newRow("too large") << QByteArray(UpdateChecker::kMaxReplyBytes + 1, ' ') << 200 << QByteArray()
                               << "checkFailed" << "The update server's response was too large.";
    // For an error status, the reason only has to contain the status text.
    QTest::newRow("error status") << QByteArray("gone") << 404 << QByteArray() << "checkFailed" << "Not Found";
    // The relative location is made absolute in answers(). moved.php serves a newer version, so
    // following the redirect ends in updateAvailable.
    QTest::newRow("redirect to https followed") << QByteArray() << 302 << QByteArray("/halvane/moved.php")
                                                << "updateAvailable" << "1.3.0";
    // The redirect target is plain http, and the check fails with a reason naming it an insecure
    // redirect.
    QTest::newRow("redirect to http refused") << QByteArray() << 302 << QByteArray("http://127.0.0.1:1/moved.php")
                                              << "checkFailed" << "Insecure redirect";
}

void TestUpdateChecker::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QString, signal);
    QFETCH(QString, text);

    HttpsTestServer::Response response;
    response.status = status;
    response.body = body;
    if (!location.isEmpty()) {
        // A location beginning with '/' gets the server origin prefixed: "/halvane/moved.php"
        // becomes origin + "/halvane/moved.php". Absolute locations are used as they are.
        response.location = location.startsWith('/') ? m_server.origin().toUtf8() + location : location;
        HttpsTestServer::Response moved;
        moved.body = R"({"version":"1.3.0","pkg_url":"https://example.org/v.deb"})";
        m_server.serve("/halvane/moved.php", moved);
    }
    m_server.serve("/halvane/updates.php", response);

    UpdateChecker checker;
    QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
    QSignalSpy upToDate(&checker, &UpdateChecker::upToDate);
    QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
    checker.checkForUpdates("1.2.0");
    // The test waits on the total of all three spies, not on the expected one. A wrong signal
    // therefore ends the wait at once, and the comparisons below report which one came.
    QTRY_COMPARE_WITH_TIMEOUT(available.size() + upToDate.size() + failed.size(), 1, 10000);

    if (signal == "updateAvailable") {
        QCOMPARE(available.size(), 1);
        QCOMPARE(available.at(0).at(0).toString(), text);
        // The second argument of updateAvailable is the package URL taken from the reply.
        QCOMPARE(available.at(0).at(1).toString(), QString("https://example.org/v.deb"));
    } else if (signal == "upToDate") {
        QCOMPARE(upToDate.size(), 1);
        QCOMPARE(upToDate.at(0).at(0).toString(), text);
    } else {
        QCOMPARE(failed.size(), 1);
        const QString reason = failed.at(0).at(0).toString();
        // Only a substring is required, so reasons that wrap the expected text in more detail
        // still pass.
        QVERIFY2(reason.contains(text), qPrintable(reason));
    }
}

void TestUpdateChecker::stalledServerFailsTheCheck()
{
    HttpsTestServer::Response response;
    response.body = R"({"version":"1.2.0"})";
    // The server is set to stall this reply. Only the checker's own timeout can end the check.
    response.stallAfter = 0;
    m_server.serve("/halvane/updates.php", response);
    UpdateChecker checker;
    // 500 ms sits well inside the 10 s wait below, so the failure must come from this timeout.
    checker.setTimeoutMs(500);
    QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
    checker.checkForUpdates("1.2.0");
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).toString(), QString("The update server did not answer in time."));
}

void TestUpdateChecker::sendsUserAgent()
{
    HttpsTestServer::Response response;
    response.body = R"({"version":"1.2.0"})";
    m_server.serve("/halvane/updates.php", response);
    UpdateChecker checker;
    QSignalSpy upToDate(&checker, &UpdateChecker::upToDate);
    checker.checkForUpdates("1.2.0");
    QVERIFY(upToDate.wait(10000));
    // The User-Agent is "VESK-Halvane/" followed by the version passed to checkForUpdates.
    QCOMPARE(m_server.lastRequestHeader("user-agent"), QByteArray("VESK-Halvane/1.2.0"));
}

void TestUpdateChecker::isNewer_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");
    // Versions compare part by part as numbers, not as text: 10 > 9, so "1.10" is newer than
    // "1.9".
    QTest::newRow("1.10 > 1.9") << "1.10" << "1.9" << true;
    QTest::newRow("1.9 < 1.10") << "1.9" << "1.10" << false;
    // Missing parts count as 0, so "1.2" and "1.2.0" are equal in both directions.
    QTest::newRow("1.2 == 1.2.0") << "1.2" << "1.2.0" << false;
    QTest::newRow("1.2.0 == 1.2") << "1.2.0" << "1.2" << false;
    QTest::newRow("1.2.0.1 > 1.2.0") << "1.2.0.1" << "1.2.0" << true;
    // Trailing letters in a part are ignored, so "1.2.1rc" reads as 1.2.1.
    QTest::newRow("1.2.1rc counts as 1.2.1") << "1.2.1rc" << "1.2.0" << true;
    QTest::newRow("1.2.1rc == 1.2.1") << "1.2.1rc" << "1.2.1" << false;
    // "v2" reads as 0, so "v2.0" compares as 0.0 against 1.0 and is not newer.
    QTest::newRow("leading letter reads 0") << "v2.0" << "1.0" << false;
    QTest::newRow("empty vs empty") << "" << "" << false;
    // The empty middle part reads 0, so "1..1" is 1.0.1, which is above 1.0.0.
    QTest::newRow("empty parts are 0") << "1..1" << "1.0.0" << true;
    // A part too large to read, or a negative one, becomes 0. Neither candidate is newer.
    QTest::newRow("out of range reads 0") << "99999999999" << "1" << false;
    QTest::newRow("negative reads 0") << "-3" << "0" << false;
}

void TestUpdateChecker::isNewer()
{
    QFETCH(QString, candidate);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    QCOMPARE(UpdateChecker::isNewer(candidate, current), newer);
}

void TestUpdateChecker::serverOverride_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("rejected");
    // An empty value is not an override and is not counted as a refusal; the compiled base is
    // used.
    QTest::newRow("unset") << "" << endpoints::kBase << false;
    QTest::newRow("https") << "https://127.0.0.1:8443/halvane" << "https://127.0.0.1:8443/halvane" << false;
    // A trailing slash is stripped from the base.
    QTest::newRow("trailing slash") << "https://example.org/halvane/" << "https://example.org/halvane" << false;
    // Anything that is not an https URL with a host falls back to the compiled base and sets the
    // rejected flag.
    QTest::newRow("http refused") << "http://example.org/halvane" << endpoints::kBase << true;
    QTest::newRow("file refused") << "file:///tmp/halvane" << endpoints::kBase << true;
    QTest::newRow("no host refused") << "https:///halvane" << endpoints::kBase << true;
    QTest::newRow("not an address") << "updates" << endpoints::kBase << true;
}

void TestUpdateChecker::serverOverride()
{
    QFETCH(QString, value);
    QFETCH(QString, base);
    QFETCH(bool, rejected);
    // The flag starts as the opposite of the expected value, so the comparison proves that baseFor
    // wrote it.
    bool wasRejected = !rejected;
    QCOMPARE(endpoints::baseFor(value, &wasRejected), base);
    QCOMPARE(wasRejected, rejected);
    // These checks hold for every row: the compiled base is https, ends in "/halvane", and both
    // endpoint URLs derive from it.
    QVERIFY(endpoints::kBase.startsWith("https://"));
    QVERIFY(endpoints::kBase.endsWith("/halvane"));
    QCOMPARE(endpoints::kUpdateCheck, endpoints::kBase + "/updates.php");
    QCOMPARE(endpoints::kModelCatalog, endpoints::kBase + "/models.json");
}

void TestUpdateChecker::refusedOverrideIsLoggedOnce()
{
    // Saved so the server set by initTestCase is in place again for later tests.
    const QByteArray saved = qgetenv(endpoints::kServerVariable);
    LogCapture log;
    qputenv(endpoints::kServerVariable, "http://example.org/halvane");
    // Both lookups fall back to the compiled URLs, yet the warning must appear in the log only
    // once for the two calls.
    QCOMPARE(endpoints::updateCheckUrl(), QUrl(endpoints::kUpdateCheck));
    QCOMPARE(endpoints::modelCatalogUrl(), QUrl(endpoints::kModelCatalog));
    qputenv(endpoints::kServerVariable, saved);
    QCOMPARE(log.count("Endpoints: We ignored VESK_HALVANE_SERVER because it is not an https address: "
                       "http://example.org/halvane"),
             1);
}

void TestUpdateChecker::hasServer_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("server");
    // Without an override the compiled placeholder is used, and it does not count as a server.
    QTest::newRow("unset: the compiled-in placeholder") << QByteArray() << false;
    QTest::newRow("an https server") << QByteArray("https://updates.example.org/halvane") << true;
    QTest::newRow("a local one") << QByteArray("https://127.0.0.1:8443/halvane") << true;
    // A host under the reserved ".invalid" name does not count as a server.
    QTest::newRow("a reserved name") << QByteArray("https://updates.example.invalid/halvane") << false;
    // A refused http override falls back to the placeholder, so again there is no server.
    QTest::newRow("refused: the placeholder again") << QByteArray("http://updates.example.org/halvane") << false;
}

void TestUpdateChecker::hasServer()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, server);
    const QByteArray saved = qgetenv(endpoints::kServerVariable);
    qputenv(endpoints::kServerVariable, value);
    QCOMPARE(endpoints::hasServer(), server);
    qputenv(endpoints::kServerVariable, saved);
}

void TestUpdateChecker::withoutAServerNobodyIsAsked()
{
    const QByteArray saved = qgetenv(endpoints::kServerVariable);
    // With the variable removed, the checker falls back to the placeholder and has no server to
    // ask.
    qunsetenv(endpoints::kServerVariable);
    UpdateChecker checker;
    QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
    QSignalSpy upToDate(&checker, &UpdateChecker::upToDate);
    checker.checkForUpdates(QStringLiteral("1.2.0"));
    QVERIFY(failed.isEmpty()); // an answer comes from the event loop, like any other
    // The refusal arrives later through the event loop, carrying kNoServerReason.
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.at(0).at(0).toString(), QString::fromLatin1(UpdateChecker::kNoServerReason));
    // The missing server must not be reported as being up to date.
    QVERIFY(upToDate.isEmpty());
    qputenv(endpoints::kServerVariable, saved);
}

void TestUpdateChecker::failureReasons_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    // The reason names the host, and the detail is appended in parentheses at the end.
    const QString unreachable = QStringLiteral(
        "We could not reach the update server updates.example.org. Check that this computer is online, then try "
        "again. (detail)");
    // Name, connection, network and proxy errors all share the "could not reach" wording.
    QTest::newRow("name not found") << int(QNetworkReply::HostNotFoundError) << unreachable;
    QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << unreachable;
    QTest::newRow("closed") << int(QNetworkReply::RemoteHostClosedError) << unreachable;
    QTest::newRow("no network") << int(QNetworkReply::TemporaryNetworkFailureError) << unreachable;
    QTest::newRow("proxy") << int(QNetworkReply::ProxyConnectionRefusedError) << unreachable;
    // A failed TLS handshake gets its own wording about the server's identity.
    QTest::newRow("certificate") << int(QNetworkReply::SslHandshakeFailedError)
                                 << QStringLiteral("The update server updates.example.org could not prove that it is "
                                                   "the real one, so we did not trust its answer. (detail)");
    // An HTTP error such as "content not found" gets the generic "could not answer" wording.
    QTest::newRow("error status") << int(QNetworkReply::ContentNotFoundError)
                                  << QStringLiteral("The update server updates.example.org could not answer the "
                                                    "check. (detail)");
}

void TestUpdateChecker::failureReasons()
{
    QFETCH(int, error);
    QFETCH(QString, reason);
    // failureReason is static, so it is tested without a network: the error, host and detail go
    // in, and the finished sentence comes out.
    QCOMPARE(UpdateChecker::failureReason(QNetworkReply::NetworkError(error), QStringLiteral("updates.example.org"),
                                          QStringLiteral("detail")),
             reason);
}

// Runs the tests under QCoreApplication, whose event loop delivers the network replies and the
// spies' waits.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
