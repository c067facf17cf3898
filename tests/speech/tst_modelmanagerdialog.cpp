/*
 * Tests the model manager dialog against a local HTTPS server that serves a JSON model catalog and
 * model files, checking the table rows, the download and cancel states, and the fallback to the
 * list built into the program. initTestCase starts the server once and publishes the catalog. init
 * runs before every test: it points the server environment variable at that server and resets the
 * model folder, so base.bin is absent and present.bin exists. Download tests re-serve the catalog
 * with a url rewritten to the server. Each test finds widgets by object name and waits on the
 * status label or on signals.
 */
#include "app/ModelManagerDialog.h"
#include "common/Endpoints.h"
#include "tests/support/HttpsTestServer.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::halvane;

namespace {

// Five entries, but showsCatalog expects only three rows: Tiny, Base, and the nameless
// bundled.bin, which is shown under its file name. The entry without a file and the one whose file
// leaves the folder never become rows.
const QByteArray kCatalog = R"({"models":[
  {"name":"Tiny","file":"present.bin","size_mb":75,"bundled":true},
  {"name":"Base","file":"base.bin","size_mb":142},
  {"file":"bundled.bin","bundled":true},
  {"name":"No file","size_mb":9},
  {"name":"Escapes","file":"../escape.bin"}
]})";

// Returns an empty string for a cell without an item, so a missing cell fails the comparison
// instead of dereferencing null.
QString cell(QTableWidget *table, int row, int column)
{
    QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

// The button in the row's last cell now: a repopulated table leaves the old buttons
// waiting for deletion, so a search by name alone could find one of those.
QPushButton *downloadButton(ModelManagerDialog &dialog, int row)
{
    auto *table = dialog.findChild<QTableWidget *>("modelTable");
    auto *button = qobject_cast<QPushButton *>(table->cellWidget(row, 3));
    // Also returns null for rows with no button, such as an installed model; tests rely on that to
    // check that no download is offered.
    return button && button->objectName() == QString("downloadButton_%1").arg(row) ? button : nullptr;
}

} // namespace

class TestModelManagerDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void showsCatalog();
    void downloadDisablesButtonsAndInstalls();
    void cancelShowsFailureBox();
    void unreachableServerFallsBackToBuiltInList();
    void withoutAServerTheBuiltInListIsTheCatalog();

private:
    HttpsTestServer m_server;
    QTemporaryDir m_dir;
};

void TestModelManagerDialog::initTestCase()
{
    // Trust must be set up before the dialog makes its first HTTPS request in this process.
    QVERIFY(HttpsTestServer::trustInThisProcess());
    QVERIFY2(m_server.listen(), qPrintable(m_server.errorString()));
    HttpsTestServer::Response catalog;
    catalog.body = kCatalog;
    // This path is the origin plus "/halvane" from init, plus "/models.json".
    m_server.serve("/halvane/models.json", catalog);
}

void TestModelManagerDialog::init()
{
    // Tests that need another address or none overwrite this after init.
    qputenv(endpoints::kServerVariable, (m_server.origin() + "/halvane").toUtf8());
    // downloadDisablesButtonsAndInstalls writes base.bin into the shared folder; removing it keeps
    // Base "Available" for the later tests.
    QFile::remove(m_dir.filePath("base.bin"));
    QFile present(m_dir.filePath("present.bin"));
    // Opening for writing creates an empty present.bin, which is enough for Tiny to count as
    // installed; the file closes when it goes out of scope.
    QVERIFY(present.open(QIODevice::WriteOnly));
}

void TestModelManagerDialog::showsCatalog()
{
    ModelManagerDialog dialog(m_dir.path());
    auto *table = dialog.findChild<QTableWidget *>("modelTable");
    auto *status = dialog.findChild<QLabel *>("downloadStatus");
    QVERIFY(table && status);
    // Read before the event loop runs, so the catalog request cannot have been answered yet.
    QCOMPARE(status->text(), QString("Loading model catalog…"));
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("3 models available."), 10000);
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(cell(table, 0, 0), QString("Tiny"));
    QCOMPARE(cell(table, 0, 1), QString("75 MB"));
    QCOMPARE(cell(table, 0, 2), QString("Installed")); // installed wins over bundled
    // Tiny is installed, so row 0 has no download button.
    QVERIFY(!downloadButton(dialog, 0));
    QCOMPARE(cell(table, 1, 1), QString("142 MB"));
    QCOMPARE(cell(table, 1, 2), QString("Available"));
    QCOMPARE(cell(table, 2, 0), QString("bundled.bin"));
    QCOMPARE(cell(table, 2, 1), QString("—"));
    QCOMPARE(cell(table, 2, 2), QString("Bundled"));
    QVERIFY(downloadButton(dialog, 1) && downloadButton(dialog, 1)->isEnabled());
}

void TestModelManagerDialog::downloadDisablesButtonsAndInstalls()
{
    HttpsTestServer::Response model;
    model.body = QByteArray(600000, 'm');
    // 600000 bytes in 10000-byte pieces every 20 ms is 60 pieces. That is slow enough to see the
    // buttons disabled while the download runs.
    model.trickleBytes = 10000; // about a second in all
    model.trickleIntervalMs = 20;
    m_server.serve("/files/base.bin", model);
    // The catalog entry is rewritten to the local server's address.
    HttpsTestServer::Response catalog;
    // Only the Base entry has the key "file":"base.bin", so only it gets a url pointing at
    // /files/base.bin on the test server.
    catalog.body = QByteArray(kCatalog).replace(R"("file":"base.bin")",
                                                R"("file":"base.bin","url":")" + m_server.origin().toUtf8()
                                                    + R"(/files/base.bin")");
    m_server.serve("/halvane/models.json", catalog);

    ModelManagerDialog dialog(m_dir.path());
    QSignalSpy installed(&dialog, &ModelManagerDialog::modelInstalled);
    auto *status = dialog.findChild<QLabel *>("downloadStatus");
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("3 models available."), 10000);
    downloadButton(dialog, 1)->click();
    // The status changes inside the click, with no event loop in between.
    QCOMPARE(status->text(), QString("Downloading base.bin…"));
    QVERIFY(!downloadButton(dialog, 1)->isEnabled());
    // Row 2 is bundled.bin, another model's button: every download button is disabled while one
    // download runs.
    QVERIFY(!downloadButton(dialog, 2)->isEnabled());
    auto *cancel = dialog.findChild<QPushButton *>("cancelDownloadButton");
    QVERIFY(!cancel->isHidden());
    auto *progress = dialog.findChild<QProgressBar *>("downloadProgress");
    QTRY_COMPARE_WITH_TIMEOUT(progress->maximum(), 100, 10000); // a step of the announced length
    QVERIFY(installed.isEmpty());
    QVERIFY(!downloadButton(dialog, 2)->isEnabled());
    QVERIFY(installed.wait(10000));
    QCOMPARE(installed.at(0).at(0).toString(), QString("base.bin"));
    QCOMPARE(status->text(), QString("Installed base.bin"));
    auto *table = dialog.findChild<QTableWidget *>("modelTable");
    QCOMPARE(cell(table, 1, 2), QString("Installed"));
    // Once Base is installed its row is rebuilt without a button, so the helper finds none.
    QVERIFY(!downloadButton(dialog, 1));
    QVERIFY(downloadButton(dialog, 2)->isEnabled());
    QVERIFY(progress->isHidden() && cancel->isHidden());
}

void TestModelManagerDialog::cancelShowsFailureBox()
{
    HttpsTestServer::Response model;
    model.body = QByteArray(600000, 'm');
    // After 1000 bytes the server stops sending and announces no length. The download can then
    // only end by cancelling, and the bar stays busy.
    model.stallAfter = 1000;
    model.sendLength = false;
    m_server.serve("/files/base.bin", model);
    HttpsTestServer::Response catalog;
    catalog.body = R"({"models":[{"file":"base.bin","url":")" + m_server.origin().toUtf8() + R"(/files/base.bin"}]})";
    m_server.serve("/halvane/models.json", catalog);

    ModelManagerDialog dialog(m_dir.path());
    auto *status = dialog.findChild<QLabel *>("downloadStatus");
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("1 models available."), 10000);
    // The spy is made after the catalog has loaded, so the next request it sees is the model file.
    QSignalSpy served(&m_server, &HttpsTestServer::requestReceived);
    downloadButton(dialog, 0)->click();
    // Waiting for the request makes sure the download is under way before cancel is pressed.
    QVERIFY(served.wait(10000));
    auto *progress = dialog.findChild<QProgressBar *>("downloadProgress");
    QCOMPARE(progress->maximum(), 0); // no length: busy until the end
    dialog.findChild<QPushButton *>("cancelDownloadButton")->click();
    QTRY_VERIFY(dialog.findChild<QMessageBox *>("downloadFailedBox"));
    auto *box = dialog.findChild<QMessageBox *>("downloadFailedBox");
    QCOMPARE(box->windowTitle(), QString("Download Failed"));
    QCOMPARE(box->text(), QString("base.bin\n\nOperation canceled"));
    QCOMPARE(status->text(), QString("Download failed: base.bin"));
    // A cancelled download leaves no partial file behind.
    QVERIFY(!QFile::exists(m_dir.filePath("base.bin.part")));
    QVERIFY(progress->isHidden());
    box->close();
}

void TestModelManagerDialog::unreachableServerFallsBackToBuiltInList()
{
    // A port nobody listens on: the connection is refused at once.
    qputenv(endpoints::kServerVariable, "https://127.0.0.1:1/halvane");
    ModelManagerDialog dialog(m_dir.path());
    auto *status = dialog.findChild<QLabel *>("downloadStatus");
    // The test waits for any change of the loading text, then checks the failure wording itself.
    QTRY_VERIFY_WITH_TIMEOUT(status->text() != QString("Loading model catalog…"), 10000);
    QVERIFY2(status->text().startsWith("Could not load catalog: Connection refused"), qPrintable(status->text()));
    QVERIFY2(status->text().endsWith(" We are showing the built-in list of 6 models."), qPrintable(status->text()));
    // Two sentences, not one run-on.
    QVERIFY2(status->text().contains("refused. We are showing"), qPrintable(status->text()));
    auto *table = dialog.findChild<QTableWidget *>("modelTable");
    QCOMPARE(table->rowCount(), 6);
    QCOMPARE(cell(table, 0, 0), QString("Whisper tiny"));
    QCOMPARE(cell(table, 0, 2), QString("Available"));
    QVERIFY(downloadButton(dialog, 5));
}

void TestModelManagerDialog::withoutAServerTheBuiltInListIsTheCatalog()
{
    // The compiled-in address is a placeholder that never resolves: nobody is asked, and the
    // list built into the program is shown at once, as the normal thing, not as a failure.
    qunsetenv(endpoints::kServerVariable);
    // With the variable unset, the endpoints report no server at all.
    QVERIFY(!endpoints::hasServer());
    ModelManagerDialog dialog(m_dir.path());
    auto *status = dialog.findChild<QLabel *>("downloadStatus");
    // No waiting here: without a server, the list is filled in the constructor.
    QCOMPARE(status->text(), QString("6 models available.")); // at once: no request to wait for
    auto *table = dialog.findChild<QTableWidget *>("modelTable");
    QCOMPARE(table->rowCount(), 6);
    QCOMPARE(cell(table, 2, 0), QString("Whisper base"));
    QCOMPARE(cell(table, 2, 1), QString("142 MB"));
    QVERIFY(downloadButton(dialog, 2));
    // Nothing in the dialog claims a model comes with the program.
    const QString intro = dialog.findChild<QLabel *>("modelsFolderLabel")->text();
    QVERIFY2(intro.startsWith("Models install to:\n" + m_dir.path() + "\n\n"), qPrintable(intro));
    QVERIFY2(!intro.contains("ships with"), qPrintable(intro));
    // Checks every row, so no model of the built-in list is marked "Bundled".
    for (int row = 0; row < table->rowCount(); ++row)
        QVERIFY(cell(table, row, 2) != QString("Bundled"));
}

// QTEST_MAIN creates a QApplication, which the dialog's widgets need.
QTEST_MAIN(TestModelManagerDialog)
#include "tst_modelmanagerdialog.moc"
