/*
 * Tests the model catalog parser and the model manager's catalog fetch and downloads against an
 * in-process HTTPS test server. initTestCase makes this process trust the server's certificate and
 * points the endpoint variable at it, and each test then serves the paths it needs. Download tests
 * pre-seed an old model and watch the finished, failed and progress signals. They check that no
 * ".part" file survives and that a failure leaves the old file intact. The full-disk case runs the
 * download in a child probe process under a file-size limit, while this process keeps serving.
 */
#include "common/Endpoints.h"
#include "speech/ModelCatalog.h"
#include "speech/ModelManager.h"
#include "speech/WhisperTranscriber.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"
#include "tools/whispermodel/WhisperModelWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>


using namespace vesk::halvane;

// This registration lets a Response be a QTest data column in download_data.
Q_DECLARE_METATYPE(HttpsTestServer::Response)

namespace {

// Produces deterministic content so that downloaded files can be compared byte for byte. For
// example, i = 8 gives 8 × 131 = 1048, shifted right by 3 gives 131.
QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 131) >> 3);
    return data;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An unreadable file yields an empty array, so comparisons with it fail rather than abort.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // Returns true only when every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QString sha1Of(const QByteArray &data)
{
    // toHex gives lowercase hex digits.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

} // namespace

class TestModelManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void catalogParse_data();
    void catalogParse();
    void builtInCatalogListsPublicModels();
    void fetchCatalog_data();
    void fetchCatalog();
    void download_data();
    void download();
    void refusedBeforeAnyRequest_data();
    void refusedBeforeAnyRequest();
    void stalledServerFailsTheDownload();
    void followsRedirectToHttps();
    void cancelMidTransfer();
    void cutMidTransferKeepsOldModelLoadable();
    void fullDiskFailsAndRemovesPart();

private:
    HttpsTestServer m_server;
    // 3 × 1048576 + 17 = 3145745 bytes. This is larger than both the 1 MiB cut point and the 1 MiB
    // file-size limit used below, so those cases end mid-body.
    const QByteArray m_body = pattern(3 * 1024 * 1024 + 17);
};

void TestModelManager::initTestCase()
{
    QVERIFY(HttpsTestServer::trustInThisProcess());
    QVERIFY2(m_server.listen(), qPrintable(m_server.errorString()));
    // Catalog requests go to this origin plus "/halvane", which is why fetchCatalog serves
    // "/halvane/models.json".
    qputenv(endpoints::kServerVariable, (m_server.origin() + "/halvane").toUtf8());
}

void TestModelManager::catalogParse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QList<int>>("sizes");

    // These rows show that only a body that isn't a JSON object makes parse fail. A missing or
    // non-array "models" member succeeds with no entries.
    QTest::newRow("no models member") << QByteArray("{}") << true << QStringList() << QList<int>();
    QTest::newRow("models not an array") << QByteArray(R"({"models":{}})") << true << QStringList() << QList<int>();
    QTest::newRow("not an object") << QByteArray("[1,2]") << false << QStringList() << QList<int>();
    QTest::newRow("not json") << QByteArray("<html>") << false << QStringList() << QList<int>();
    QTest::newRow("order kept, missing file dropped")
        << QByteArray(R"({"models":[{"file":"b.bin","size_mb":142},{"name":"no file"},{"file":"a.bin"}]})") << true
        << QStringList{"b.bin", "a.bin"} << QList<int>{142, 0};
    // Every size here comes back as 0: a string, a fraction, a negative number, 1e20, and
    // 2147483648, which is one past the largest 32-bit int.
    QTest::newRow("size of another type")
        << QByteArray(R"({"models":[{"file":"a","size_mb":"142"},{"file":"b","size_mb":1.5},{"file":"c","size_mb":-3},)"
                      R"({"file":"d","size_mb":1e20},{"file":"e","size_mb":2147483648}]})")
        << true << QStringList{"a", "b", "c", "d", "e"} << QList<int>{0, 0, 0, 0, 0};
    QTest::newRow("traversal names dropped")
        << QByteArray(R"({"models":[{"file":"../evil.bin"},{"file":"/etc/evil.bin"},{"file":"sub/evil.bin"},)"
                      R"({"file":"sub\\evil.bin"},{"file":"C:evil.bin"},{"file":".."},{"file":"."},{"file":"ok.bin"}]})")
        << true << QStringList{"ok.bin"} << QList<int>{0};
    // A checksum must be a 40-character hex string, and uppercase is accepted. The other two
    // entries, a short string and a number, drop the whole entry, not just its checksum.
    QTest::newRow("garbled checksum dropped")
        << QByteArray(R"({"models":[{"file":"a","sha1":"xyz"},{"file":"b","sha1":7},)"
                      R"({"file":"c","sha1":"BD577A113A864445D4C299885E0CB97D4BA92B5F"}]})")
        << true << QStringList{"c"} << QList<int>{0};
}

void TestModelManager::catalogParse()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QStringList, files);
    QFETCH(QList<int>, sizes);
    QList<ModelEntry> entries;
    QCOMPARE(ModelCatalog::parse(body, &entries), ok);
    QStringList gotFiles;
    QList<int> gotSizes;
    for (const ModelEntry &e : entries) {
        gotFiles << e.file;
        gotSizes << e.sizeMb;
        // Parsing alone never marks an entry installed.
        QVERIFY(!e.installed);
    }
    QCOMPARE(gotFiles, files);
    QCOMPARE(gotSizes, sizes);
}

void TestModelManager::builtInCatalogListsPublicModels()
{
    const QList<ModelEntry> entries = ModelCatalog::builtIn();
    QStringList files;
    for (const ModelEntry &e : entries) {
        files << e.file;
        // Each built-in entry's URL is a fixed base followed by its own file name.
        QCOMPARE(e.url, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/" + e.file);
        QCOMPARE(e.sha1.size(), 40);
        QVERIFY(e.sizeMb > 70);
    }
    for (const char *name : {"tiny", "tiny.en", "base", "base.en", "small", "small.en"})
        QVERIFY2(files.contains(QString("ggml-%1.bin").arg(name)), name);
    QCOMPARE(entries.first().sha1, QString("bd577a113a864445d4c299885e0cb97d4ba92b5f"));
}

void TestModelManager::fetchCatalog_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("installed"); // files reported installed; empty when failing
    QTest::addColumn<QString>("failure");
    QTest::newRow("entries with one installed")
        << QByteArray(R"({"models":[{"file":"present.bin","bundled":true},{"file":"absent.bin"}]})") << 200
        << QStringList{"present.bin"} << QString();
    QTest::newRow("not json") << QByteArray("<html>") << 200 << QStringList()
                              << "The model catalog response was not valid JSON.";
    // Failure rows are matched by substring, so the HTTP reason phrase is enough to recognise the
    // error status.
    QTest::newRow("error status") << QByteArray("gone") << 404 << QStringList() << "Not Found";
}

void TestModelManager::fetchCatalog()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QStringList, installed);
    QFETCH(QString, failure);
    HttpsTestServer::Response response;
    response.body = body;
    response.status = status;
    m_server.serve("/halvane/models.json", response);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("present.bin"), "x"));

    ModelManager manager;
    manager.setModelsDir(dir.path());
    QSignalSpy ready(&manager, &ModelManager::catalogReady);
    QSignalSpy failed(&manager, &ModelManager::catalogFailed);
    manager.fetchCatalog();
    // Waits until exactly one of the two signals has fired, for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size() + failed.size(), 1, 10000);
    if (!failure.isEmpty()) {
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(failure), qPrintable(failed.at(0).at(0).toString()));
        return;
    }
    QStringList got;
    for (const ModelEntry &e : ready.at(0).at(0).value<QList<ModelEntry>>())
        if (e.installed)
            got << e.file;
    QCOMPARE(got, installed);
}

void TestModelManager::download_data()
{
    QTest::addColumn<HttpsTestServer::Response>("response");
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<QString>("failure"); // empty: the download must install the body
    QTest::addColumn<bool>("progressKnown");

    HttpsTestServer::Response plain;
    plain.body = m_body;
    QTest::newRow("complete") << plain << QString() << QString() << true;
    QTest::newRow("matching checksum") << plain << sha1Of(m_body) << QString() << true;
    QTest::newRow("checksum mismatch") << plain << sha1Of("other") << "does not match the catalog's checksum" << true;
    HttpsTestServer::Response noLength = plain;
    noLength.sendLength = false;
    // Without Content-Length the progress reports carry no usable total, so progressKnown is
    // false.
    QTest::newRow("no content length") << noLength << QString() << QString() << false;
    HttpsTestServer::Response trickle = plain;
    trickle.body = m_body.left(200000);
    trickle.trickleBytes = 40000;
    trickle.trickleIntervalMs = 5;
    QTest::newRow("trickled") << trickle << QString() << QString() << true;
    HttpsTestServer::Response cut = plain;
    cut.cutAfter = 1024 * 1024;
    // The expected message reports the 1048576 bytes received against the full announced body
    // size.
    QTest::newRow("cut mid-body") << cut << QString()
                                  << QString("The download ended after 1048576 of %1 bytes.").arg(m_body.size())
                                  << true;
    HttpsTestServer::Response shortBody = plain;
    shortBody.lengthOverride = m_body.size() + 1000;
    QTest::newRow("shorter than announced")
        << shortBody << QString()
        << QString("The download ended after %1 of %2 bytes.").arg(m_body.size()).arg(m_body.size() + 1000) << true;
    HttpsTestServer::Response cutNoLength = noLength;
    cutNoLength.cutAfter = 1024 * 1024;
    // With no announced length, a cut body looks complete. Only the checksum of the full body can
    // reject it.
    QTest::newRow("cut without length, checksum catches it")
        << cutNoLength << sha1Of(m_body) << "does not match the catalog's checksum" << false;
    HttpsTestServer::Response missing;
    missing.status = 404;
    missing.body = "not here";
    QTest::newRow("error status") << missing << QString() << "The server answered 404 Not Found." << true;
    HttpsTestServer::Response toHttp;
    toHttp.status = 302;
    toHttp.location = "http://127.0.0.1:1/model.bin";
    // The redirect target is plain http, so the download must refuse to follow it.
    QTest::newRow("redirect to http") << toHttp << QString() << "Insecure redirect" << true;
}

void TestModelManager::download()
{
    QFETCH(HttpsTestServer::Response, response);
    QFETCH(QString, sha1);
    QFETCH(QString, failure);
    QFETCH(bool, progressKnown);
    m_server.serve("/files/model.bin", response);
    QTemporaryDir dir;
    const QString finalPath = dir.filePath("models/model.bin");
    QVERIFY(QDir().mkpath(dir.filePath("models")));
    // Seeding an old model lets the test check that a failure keeps it and a success replaces it.
    QVERIFY(writeFile(finalPath, "the old model"));

    ModelManager manager;
    manager.setModelsDir(dir.filePath("models"));
    QSignalSpy finished(&manager, &ModelManager::downloadFinished);
    QSignalSpy failed(&manager, &ModelManager::downloadFailed);
    QSignalSpy progress(&manager, &ModelManager::downloadProgress);
    ModelEntry entry;
    entry.file = "model.bin";
    entry.url = m_server.origin() + "/files/model.bin";
    entry.sha1 = sha1;
    manager.downloadModel(entry);
    // isDownloading is already true on return from downloadModel, before any network reply.
    QVERIFY(manager.isDownloading());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size() + failed.size(), 1, 20000);
    QVERIFY(!manager.isDownloading());

    QVERIFY2(!QFile::exists(finalPath + ".part"), "a .part file was left behind");
    if (failure.isEmpty()) {
        QCOMPARE(failed.size(), 0);
        QCOMPARE(finished.at(0).at(0).toString(), QString("model.bin"));
        // On success, the installed file must equal the served body; for the trickled row that is
        // the first 200000 bytes.
        QVERIFY(readAll(finalPath) == response.body);
    } else {
        QCOMPARE(finished.size(), 0);
        QCOMPARE(failed.at(0).at(0).toString(), QString("model.bin"));
        const QString reason = failed.at(0).at(1).toString();
        QVERIFY2(reason.contains(failure, Qt::CaseInsensitive), qPrintable(reason));
        QCOMPARE(readAll(finalPath), QByteArray("the old model"));
    }
    // The network layer's closing report names the total it counted; the steps before it
    // know a total only when the server announced one.
    const qint64 announced = !response.sendLength         ? -1
                             : response.lengthOverride >= 0 ? response.lengthOverride
                                                            : response.body.size();
    // The last report is skipped, because its total is the counted one. Only 200 answers are
    // checked, since a 404 or a redirect carries no model body.
    for (qsizetype i = 0; response.status == 200 && i + 1 < progress.size(); ++i) {
        const qint64 total = progress.at(i).at(2).toLongLong();
        if (progressKnown)
            QCOMPARE(total, announced);
        else
            QVERIFY2(total <= 0, qPrintable(QString::number(total)));
    }
}

void TestModelManager::refusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("failure");
    const QString url = "https://127.0.0.1:%1/files/refused.bin";
    // The "%1" placeholder is filled with the server's port in the test body; the file address has
    // no placeholder and is used as written.
    QTest::newRow("http address") << "refused.bin" << "http://127.0.0.1:%1/files/refused.bin"
                                  << "The model's download address is not a secure https address.";
    QTest::newRow("file address") << "refused.bin" << "file:///etc/passwd"
                                  << "The model's download address is not a secure https address.";
    QTest::newRow("no address") << "refused.bin" << ""
                                << "The model's download address is not a secure https address.";
    QTest::newRow("traversal name") << "../refused.bin" << url
                                    << "The model's file name would place it outside the models folder.";
    QTest::newRow("absolute name") << "/tmp/refused.bin" << url
                                   << "The model's file name would place it outside the models folder.";
}

void TestModelManager::refusedBeforeAnyRequest()
{
    QFETCH(QString, file);
    QFETCH(QString, url);
    QFETCH(QString, failure);
    HttpsTestServer::Response response;
    response.body = "model";
    m_server.serve("/files/refused.bin", response);
    QTemporaryDir dir;
    ModelManager manager;
    manager.setModelsDir(dir.filePath("models"));
    QSignalSpy failed(&manager, &ModelManager::downloadFailed);
    ModelEntry entry;
    entry.file = file;
    entry.url = url.contains("%1") ? url.arg(m_server.port()) : url;
    manager.downloadModel(entry);
    // The refusal is emitted synchronously inside downloadModel.
    QCOMPARE(failed.size(), 1); // at once, not after a request
    QCOMPARE(failed.at(0).at(1).toString(), failure);
    QVERIFY(!manager.isDownloading());
    QCOMPARE(m_server.requestCount("/files/refused.bin"), 0);
    // A refused download must not even create the models folder, nor leave a ".part" file beside
    // it.
    QVERIFY(!QFileInfo::exists(dir.filePath("models")));
    QVERIFY(!QFileInfo::exists(dir.filePath("refused.bin.part")));
}

void TestModelManager::followsRedirectToHttps()
{
    // Model hosts hand the file over to a download server: only the final body is the model.
    HttpsTestServer::Response moved;
    moved.status = 302;
    moved.body = "<html>moved</html>";
    moved.location = (m_server.origin() + "/files/real.bin").toUtf8();
    m_server.serve("/files/moved.bin", moved);
    HttpsTestServer::Response real;
    real.body = m_body;
    m_server.serve("/files/real.bin", real);
    QTemporaryDir dir;
    ModelManager manager;
    manager.setModelsDir(dir.path());
    QSignalSpy finished(&manager, &ModelManager::downloadFinished);
    ModelEntry entry;
    // The model is stored under the entry's file name, not under the name in the redirect target.
    entry.file = "moved.bin";
    entry.url = m_server.origin() + "/files/moved.bin";
    entry.sha1 = sha1Of(m_body);
    manager.downloadModel(entry);
    QVERIFY(finished.wait(20000));
    QVERIFY(readAll(dir.filePath("moved.bin")) == m_body);
    QCOMPARE(m_server.requestCount("/files/real.bin"), 1);
}

void TestModelManager::stalledServerFailsTheDownload()
{
    HttpsTestServer::Response stalled;
    stalled.body = m_body;
    // The server stops after 64 KiB. With a 500 ms stall timeout, the reason reads "0.5 s".
    stalled.stallAfter = 64 * 1024;
    m_server.serve("/files/stuck.bin", stalled);
    QTemporaryDir dir;
    ModelManager manager;
    manager.setModelsDir(dir.path());
    manager.setStallTimeoutMs(500);
    QSignalSpy failed(&manager, &ModelManager::downloadFailed);
    ModelEntry entry;
    entry.file = "stuck.bin";
    entry.url = m_server.origin() + "/files/stuck.bin";
    manager.downloadModel(entry);
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(1).toString(), QString("The server stopped sending the model for 0.5 s."));
    QVERIFY(!QFileInfo::exists(dir.filePath("stuck.bin.part")));
    QVERIFY(!QFileInfo::exists(dir.filePath("stuck.bin")));
    QVERIFY(!manager.isDownloading());
}

void TestModelManager::cancelMidTransfer()
{
    HttpsTestServer::Response stalled;
    stalled.body = m_body;
    stalled.stallAfter = 512 * 1024;
    m_server.serve("/files/stalled.bin", stalled);
    QTemporaryDir dir;
    ModelManager manager;
    manager.setModelsDir(dir.path());
    QSignalSpy failed(&manager, &ModelManager::downloadFailed);
    ModelEntry entry;
    entry.file = "stalled.bin";
    entry.url = m_server.origin() + "/files/stalled.bin";
    manager.downloadModel(entry);
    // Progress reports are throttled by the network layer; the part file shows the bytes.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath("stalled.bin.part")).size() >= 256 * 1024, 10000);

    // A second download while one runs is refused and leaves the first alone.
    manager.downloadModel(entry);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(1).toString(), QString("Another download is already in progress."));
    QVERIFY(manager.isDownloading());

    manager.cancel();
    QTRY_COMPARE(failed.size(), 2);
    // Cancelling reports through downloadFailed with the network layer's cancellation text, and it
    // removes the part file.
    QCOMPARE(failed.at(1).at(1).toString(), QString("Operation canceled"));
    QVERIFY(!QFile::exists(dir.filePath("stalled.bin.part")));
    QVERIFY(!QFile::exists(dir.filePath("stalled.bin")));
}

void TestModelManager::cutMidTransferKeepsOldModelLoadable()
{
    QTemporaryDir dir;
    const QString finalPath = dir.filePath("ggml-tiny.bin");
    // An empty string from write means a valid model file was written; the test then keeps its
    // bytes as the old model.
    QCOMPARE(WhisperModelWriter::write(finalPath, {}), QString());
    const QByteArray old = readAll(finalPath);
    HttpsTestServer::Response cut;
    // The replacement has the same size as the old model and is cut at half of it, so a
    // half-written file can't pass for a whole one.
    cut.body = pattern(old.size());
    cut.cutAfter = old.size() / 2;
    m_server.serve("/files/ggml-tiny.bin", cut);

    ModelManager manager;
    manager.setModelsDir(dir.path());
    QSignalSpy failed(&manager, &ModelManager::downloadFailed);
    ModelEntry entry;
    entry.file = "ggml-tiny.bin";
    entry.url = m_server.origin() + "/files/ggml-tiny.bin";
    manager.downloadModel(entry);
    QVERIFY(failed.wait(20000));
    QVERIFY(!QFile::exists(finalPath + ".part"));
    QVERIFY(readAll(finalPath) == old);
    WhisperTranscriber transcriber;
    // Loading proves that the surviving file is still a usable model, not merely that its bytes
    // are unchanged.
    QVERIFY2(transcriber.loadModel(finalPath), qPrintable(transcriber.lastLoadError()));
}

void TestModelManager::fullDiskFailsAndRemovesPart()
{
    HttpsTestServer::Response big;
    big.body = m_body;
    m_server.serve("/files/big.bin", big);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("big.bin"), "the old model"));
    // The 1 MiB limit is below the 3 MiB body, so the probe's write fails partway. The limit
    // applies only to the child process.
    constexpr rlim_t kLimit = 1024 * 1024;
    QProcess probe;
    test::limitFileSize(probe, kLimit);
    probe.start(VESK_MODEL_DOWNLOAD_PROBE,
                {HttpsTestServer::certificatePath(), m_server.origin() + "/files/big.bin", dir.path(), "big.bin"});
    QVERIFY(probe.waitForStarted());
    // The server lives in this process: serve it while the probe runs.
    QTRY_COMPARE_WITH_TIMEOUT(probe.state(), QProcess::NotRunning, 30000);
    // The probe exits 0 whenever the manager answers, so the verdict comes from its printed line.
    QCOMPARE(probe.exitCode(), 0);
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    QVERIFY2(out.startsWith("FAILED We could not write the downloaded file: "), qPrintable(out));
    QVERIFY(!QFile::exists(dir.filePath("big.bin.part")));
    QCOMPARE(readAll(dir.filePath("big.bin")), QByteArray("the old model"));
}

// The test runs under a QCoreApplication, because no GUI is needed.
QTEST_GUILESS_MAIN(TestModelManager)
#include "tst_modelmanager.moc"
