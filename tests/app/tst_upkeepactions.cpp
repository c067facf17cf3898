// The window's upkeep actions against a local HTTPS server standing in for the maker's: the
// silent update check at start-up, checks the user starts, the model download dialog whose
// model then loads through the window's model action, and the documentation window.
#include "app/Version.h"
#include "common/Endpoints.h"
#include "help/HelpBrowser.h"
#include "help/UpdateChecker.h"
#include "speech/WhisperTranscriber.h"
#include "tests/app/MainWindowTestAccess.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/WidgetLookup.h"
#include "tools/whispermodel/WhisperModelWriter.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

// The test's own scope: a handler still waiting when its test ends goes with it.
QObject *g_scope = nullptr;

// Every handler in this file goes through this wrapper so that it is tied to the current test's
// g_scope, which cleanup deletes. Calls made between init and cleanup find a live scope.
template <typename T>
void whenModal(std::function<void(T *)> answer)
{
    test::whenModal<T>(std::move(answer), g_scope);
}


} // namespace

// Receives the addresses the program hands to the desktop (Qt's own hook for URL handlers).
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Each address the window opens over http or https, in order. init clears it, so a test sees
    // only the addresses it caused itself.
    QList<QUrl> opened;
public slots:
    // setUrlHandler names this slot by the string "open", so it must stay a slot with that name
    // and take a QUrl.
    void open(const QUrl &url) { opened << url; }
};

// The server, the URL recorder and the temporary folder last for the whole run. Each test builds
// its own MainWindow only after it has set the server's replies and its dialog handlers, and
// cleanup destroys that window.
class TestUpkeepActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void silentStartupCheckShowsNothing_data();
    void silentStartupCheckShowsNothing();
    void silentStartupCheckAsksAboutANewerVersion();
    void checkWithoutAServerSaysHowUpdatesCome();
    void unreachableServerIsSaidInPlainWords();
    void downloadsGoToTheProgramsOwnModelsFolder();
    void yesOpensThePackageAddress();
    void twoChecksEachAnswer();
    void downloadedModelLoadsThroughTheModelAction();
    void documentationWindowIsReused();

private:
    void serveUpdate(const QByteArray &reply);
    // Counts the UpdateChecker children still on the window. Tests wait for zero to show that each
    // checker goes once it has answered. It needs m_window to be set.
    int checkersAlive() const { return m_window->findChildren<UpdateChecker *>().size(); }

    HttpsTestServer m_server;
    UrlRecorder m_urls;
    QTemporaryDir m_dir;
    // Reset in cleanup only after g_scope is deleted, so any waiting handlers are dropped before
    // the window goes.
    std::unique_ptr<MainWindow> m_window;
};

// Runs once before every test. Everything the window derives from HOME or from the models variable
// lands inside m_dir.
void TestUpkeepActions::initTestCase()
{
    // If listening fails, the server's own error text becomes the failure message.
    QVERIFY2(m_server.listen(), qPrintable(m_server.errorString()));
    // Must succeed before any test, because the window reaches m_server only through its https
    // origin.
    QVERIFY(HttpsTestServer::trustInThisProcess());
    // Both schemes are routed to m_urls, so an opened package address is recorded rather than
    // handed to the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
    // The simulated receiver gets its arguments from the environment, which must be set before any
    // window exists.
    qputenv("VESK_SIM_RECEIVER_ARGS", "devices=0");
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    qputenv("VESK_HALVANE_MODELS", QFile::encodeName(m_dir.filePath(QStringLiteral("models"))));
    // The folder is created here, so the download dialog and the model file dialog both find it
    // already present.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("models"))));
}

void TestUpkeepActions::init()
{
    // A fresh scope per test; cleanup deletes it.
    g_scope = new QObject;
    m_urls.opened.clear();
    // Each test starts with the server variable set to m_server's origin plus "/halvane", so the
    // window's requests reach paths such as /halvane/updates.php. Tests that need no server, or
    // one that cannot be reached, override the variable.
    qputenv(endpoints::kServerVariable, (m_server.origin() + QStringLiteral("/halvane")).toUtf8());
}

void TestUpkeepActions::cleanup()
{
    // The scope is deleted before the window is reset, so handlers still waiting are gone first.
    delete g_scope;
    g_scope = nullptr;
    m_window.reset();
}

void TestUpkeepActions::serveUpdate(const QByteArray &reply)
{
    // The body is the JSON the update check reads from /halvane/updates.php.
    HttpsTestServer::Response response;
    response.body = reply;
    m_server.serve(QStringLiteral("/halvane/updates.php"), response);
}

void TestUpkeepActions::silentStartupCheckShowsNothing_data()
{
    // The value "local" keeps the variable that init set, a URL replaces it, and an empty value
    // removes it.
    QTest::addColumn<QByteArray>("server");
    QTest::newRow("up to date") << QByteArray("local");
    // Nothing listens on port 1, so the connection fails at once.
    QTest::newRow("server unreachable") << QByteArray("https://127.0.0.1:1/halvane");
    QTest::newRow("no server configured") << QByteArray();
}

void TestUpkeepActions::silentStartupCheckShowsNothing()
{
    QFETCH(QByteArray, server);
    if (server.isEmpty())
        qunsetenv(endpoints::kServerVariable);
    else if (server != "local")
        qputenv(endpoints::kServerVariable, server);
    // The "up to date" row relies on 1.2.0 being no newer than the version that main sets.
    serveUpdate(R"({"version":"1.2.0"})");
    bool boxShown = false;
    // Any dialog at all counts as shown. It is rejected so that a failing run does not block.
    whenModal<QDialog>([&boxShown](QDialog *dialog) {
        boxShown = true;
        dialog->reject();
    });
    // Created before the window, so messages logged at start-up are captured.
    LogCapture log;
    // The server's count runs across all tests, so only the increase is compared.
    const int requestsBefore = m_server.requestCount(QStringLiteral("/halvane/updates.php"));
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // The check runs about four seconds after start-up; its checker goes once it answered.
    if (server == "local") {
        // Exactly one more request, waited for up to 10 s to cover the delay of about four
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/halvane/updates.php")), requestsBefore + 1, 10000);
    } else if (server.isEmpty()) {
        // Nobody to ask: nothing is asked, and nothing failed.
        QTRY_VERIFY_WITH_TIMEOUT(
            log.countContaining(QStringLiteral("MainWindow: We skipped the update check: this copy has no update server")) == 1,
            10000);
        // The skipped check must not be reported as a failure, and no request may reach the
        // server.
        QCOMPARE(log.countContaining(QStringLiteral("We could not check for updates")), 0);
        QCOMPARE(m_server.requestCount(QStringLiteral("/halvane/updates.php")), requestsBefore);
    } else {
        // An unreachable server only goes to the log; the !boxShown check below proves no box
        // appeared.
        QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(QStringLiteral("We could not check for updates:")) == 1, 10000);
    }
    // Holds in every row: the checker is gone whether it answered, failed or was never needed.
    QTRY_COMPARE(checkersAlive(), 0);
    QVERIFY(!boxShown);
    QVERIFY(m_urls.opened.isEmpty());
}

void TestUpkeepActions::silentStartupCheckAsksAboutANewerVersion()
{
    // The notes carry markup and an ampersand, so the expected text can show how they are escaped.
    serveUpdate(R"({"version":"9.9.9","pkg_url":"https://example.org/vesk.deb","notes":"<b>Fixes</b> & more"})");
    QString text;
    // The title is checked inside the handler, while the box still exists. No is then clicked.
    whenModal<QMessageBox>([&text](QMessageBox *box) {
        text = box->text();
        QCOMPARE(box->windowTitle(), QStringLiteral("Update Available"));
        box->button(QMessageBox::No)->click();
    });
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // A 15 s wait covers the delayed start-up check.
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 15000);
    // The notes arrive as &lt;b&gt;…&amp;, so server text is shown literally rather than as
    // markup. %1 is the version that main sets.
    QCOMPARE(text, QStringLiteral("A new version of VESK-Halvane is available: <b>9.9.9</b> (you have %1)."
                                  "<br><br>&lt;b&gt;Fixes&lt;/b&gt; &amp; more<br><br>Download and install now?")
                       .arg(QCoreApplication::applicationVersion()));
    // No opens nothing and says nothing.
    QTRY_COMPARE(checkersAlive(), 0);
    QVERIFY(m_urls.opened.isEmpty());
    QVERIFY2(!m_window->statusBar()->currentMessage().startsWith(QStringLiteral("Downloading update")),
             qPrintable(m_window->statusBar()->currentMessage()));
}

void TestUpkeepActions::checkWithoutAServerSaysHowUpdatesCome()
{
    qunsetenv(endpoints::kServerVariable);
    QVERIFY(!endpoints::hasServer()); // the compiled-in host is the placeholder
    // The window is never shown; clicking its button still runs the check.
    m_window = std::make_unique<MainWindow>();
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    whenModal<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    child<QPushButton>(*m_window, "checkUpdatesButton")->click();
    // The default QTRY timeout is enough, since no network is involved.
    QTRY_VERIFY(!title.isEmpty());
    QCOMPARE(title, QStringLiteral("Check for Updates"));
    QCOMPARE(icon, QMessageBox::Information);
    QVERIFY2(text.startsWith(QStringLiteral("This copy of VESK-Halvane has no update server to ask")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("You are running version %1.").arg(QCoreApplication::applicationVersion())));
    QVERIFY(text.contains(QStringLiteral("install the newer package with your package manager")));
    // The help text names the install command with a version placeholder.
    QVERIFY(text.contains(QStringLiteral("sudo apt install ./vesk-halvane_<version>_amd64.deb")));
    // No host name of a server that does not exist, and no network error.
    QVERIFY2(!text.contains(QStringLiteral(".invalid")) && !text.contains(QStringLiteral("not found")), qPrintable(text));
    // Checked at once, without retrying: by the time the box has answered, no checker is left.
    QCOMPARE(checkersAlive(), 0);
}

void TestUpkeepActions::unreachableServerIsSaidInPlainWords()
{
    // A port nobody listens on: the connection is refused at once.
    qputenv(endpoints::kServerVariable, "https://127.0.0.1:1/halvane");
    m_window = std::make_unique<MainWindow>();
    QString title;
    QString text;
    whenModal<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    child<QPushButton>(*m_window, "checkUpdatesButton")->click();
    // Connection refusal can take a moment to arrive, hence the 15 s limit.
    QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), 15000);
    QCOMPARE(title, QStringLiteral("Update Check Failed"));
    QVERIFY2(text.startsWith(QStringLiteral("We could not check for updates:\nWe could not reach the update server "
                                            "127.0.0.1. Check that this computer is online, then try again. (")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Connection refused")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("install the newer package with your package manager")));
    QTRY_COMPARE(checkersAlive(), 0);
}

void TestUpkeepActions::downloadsGoToTheProgramsOwnModelsFolder()
{
    // No folder named by the environment and none there yet: the download dialog makes the
    // program's own models folder, never the home folder, and the load dialog then starts there.
    const QByteArray savedModels = qgetenv("VESK_HALVANE_MODELS");
    qunsetenv("VESK_HALVANE_MODELS");
    qunsetenv(endpoints::kServerVariable);
    // With XDG_DATA_HOME inside m_dir, AppDataLocation resolves there; the next two checks confirm
    // this.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/models");
    QVERIFY(expected.startsWith(m_dir.path()));
    // The folder must not exist yet, so that the dialog is shown to create it.
    QVERIFY(!QFileInfo::exists(expected));

    m_window = std::make_unique<MainWindow>();
    QString folderText;
    QString status;
    whenModal<QDialog>([&](QDialog *dialog) {
        folderText = dialog->findChild<QLabel *>(QStringLiteral("modelsFolderLabel"))->text();
        status = dialog->findChild<QLabel *>(QStringLiteral("downloadStatus"))->text();
        dialog->close();
    });
    // The checks below do not wait, so they rely on the dialog having been answered before click
    // returns.
    child<QPushButton>(*m_window, "downloadModelsButton")->click();
    QVERIFY2(folderText.startsWith(QStringLiteral("Models install to:\n") + expected + QLatin1Char('\n')),
             qPrintable(folderText));
    QVERIFY2(!folderText.contains(QStringLiteral("ships with")), qPrintable(folderText));
    // The server variable is unset, so this count cannot have come from m_server.
    QCOMPARE(status, QStringLiteral("6 models available."));
    QVERIFY(QFileInfo(expected).isDir());

    QString startFolder;
    whenModal<QFileDialog>([&startFolder](QFileDialog *dialog) {
        startFolder = dialog->directory().absolutePath();
        dialog->reject();
    });
    child<QPushButton>(*m_window, "modelButton")->click();
    // Compared with the canonical path because the path the dialog reports may have its links
    // resolved.
    QCOMPARE(startFolder, QDir(expected).canonicalPath());

    // Restores what this test changed, so the later tests see initTestCase's models folder again.
    qunsetenv("XDG_DATA_HOME");
    qputenv("VESK_HALVANE_MODELS", savedModels);
}

void TestUpkeepActions::yesOpensThePackageAddress()
{
    // Here the window is made before the reply is set; that still works because the check starts
    // only when the button is clicked.
    m_window = std::make_unique<MainWindow>();
    serveUpdate(R"({"version":"9.9.9","pkg_url":"https://example.org/vesk.deb"})");
    whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    child<QPushButton>(*m_window, "checkUpdatesButton")->click();
    // Exactly one address must be opened, and it is the pkg_url from the reply.
    QTRY_COMPARE(m_urls.opened.size(), 1);
    QCOMPARE(m_urls.opened.first(), QUrl(QStringLiteral("https://example.org/vesk.deb")));
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QString::fromUtf8("Downloading update\u2026 run the installer when it finishes."));
    serveUpdate(R"({"version":"1.2.0"})"); // the start-up check may still come: it finds nothing new
}

void TestUpkeepActions::twoChecksEachAnswer()
{
    m_window = std::make_unique<MainWindow>();
    serveUpdate(R"({"version":"1.2.0"})");
    QStringList answers;
    // The lambda captures itself by reference. After the first box it registers itself once more,
    // so the second box is answered too. When answers reaches 2 it stops re-registering.
    std::function<void(QMessageBox *)> answer = [&answers, &answer](QMessageBox *box) {
        answers << box->text();
        box->accept();
        // The next box may well be made at the same address as this one, now closed.
        if (answers.size() == 1)
            whenModal<QMessageBox>(answer);
    };
    whenModal<QMessageBox>(answer);
    auto *button = child<QPushButton>(*m_window, "checkUpdatesButton");
    // Two clicks in a row: each must produce its own box.
    button->click();
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 15000);
    for (const QString &text : answers)
        QCOMPARE(text, QStringLiteral("You are running the latest version (%1).").arg(QCoreApplication::applicationVersion()));
    QTRY_COMPARE(checkersAlive(), 0);
}

void TestUpkeepActions::downloadedModelLoadsThroughTheModelAction()
{
    const QString source = m_dir.filePath(QStringLiteral("served.bin"));
    // An empty error string means the model file was written.
    QCOMPARE(WhisperModelWriter::write(source, {}), QString());
    HttpsTestServer::Response model;
    // The model is served from the file just written, at the path the catalog's url points to.
    model.filePath = source;
    m_server.serve(QStringLiteral("/files/ggml-served.bin"), model);
    HttpsTestServer::Response catalog;
    // A catalog with one entry, whose url leads back to m_server. Its download button is therefore
    // downloadButton_0.
    catalog.body = QStringLiteral(R"({"models":[{"name":"Served","file":"ggml-served.bin","url":"%1/files/ggml-served.bin","size_mb":8}]})")
                       .arg(m_server.origin())
                       .toUtf8();
    // Served under /halvane because init points the server variable there.
    m_server.serve(QStringLiteral("/halvane/models.json"), catalog);

    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // The handler waits for the button while the catalog is fetched. It then clicks it and waits
    // up to 20 s for the file to appear in the models folder set by initTestCase, before closing
    // the dialog.
    whenModal<QDialog>([](QDialog *dialog) {
        QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QPushButton *>(QStringLiteral("downloadButton_0")), 10000);
        dialog->findChild<QPushButton *>(QStringLiteral("downloadButton_0"))->click();
        const QString installed = QDir(qEnvironmentVariable("VESK_HALVANE_MODELS")).filePath(QStringLiteral("ggml-served.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(installed), 20000);
        dialog->close();
    });
    child<QPushButton>(*m_window, "downloadModelsButton")->click();
    QVERIFY2(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("Model installed: ")),
             qPrintable(m_window->statusBar()->currentMessage()));

    // Not loaded by itself: the user loads it through the model action, which starts in the
    // folder the download went to.
    MainWindowTestAccess access(*m_window);
    // A finished download does not load the model by itself.
    QVERIFY(!access.transcriber()->isModelLoaded());
    QString startFolder;
    // Records the folder the dialog starts in, then types the downloaded file's full path and
    // accepts it.
    whenModal<QFileDialog>([&startFolder](QFileDialog *dialog) {
        startFolder = dialog->directory().absolutePath();
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        edit->setText(dialog->directory().filePath(QStringLiteral("ggml-served.bin")));
        // The call goes through the QDialog base; accept is virtual, so the file dialog's own
        // accept runs.
        static_cast<QDialog *>(dialog)->accept();
    });
    child<QPushButton>(*m_window, "modelButton")->click();
    // Here the models folder comes straight from the environment, with no links to resolve.
    QCOMPARE(startFolder, QDir(qEnvironmentVariable("VESK_HALVANE_MODELS")).absolutePath());
    QVERIFY(access.transcriber()->isModelLoaded());
}

void TestUpkeepActions::documentationWindowIsReused()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // The action is looked up by object name; the test fails if it is missing.
    auto *action = m_window->findChild<QAction *>(QStringLiteral("documentationAction"));
    QVERIFY(action);
    action->trigger();
    // The help window is a top-level widget. If there were several, the last one found would be
    // kept.
    const auto browsers = QApplication::topLevelWidgets();
    HelpBrowser *browser = nullptr;
    for (QWidget *w : browsers)
        if (auto *b = qobject_cast<HelpBrowser *>(w))
            browser = b;
    QVERIFY(browser);
    QVERIFY(browser->isVisible());
    // Closing only hides the window. The second trigger must show that same object again, and the
    // count below must stay at one.
    browser->close();
    QVERIFY(!browser->isVisible());
    action->trigger();
    QVERIFY(browser->isVisible());
    int count = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        count += qobject_cast<HelpBrowser *>(w) ? 1 : 0;
    QCOMPARE(count, 1);
}

int main(int argc, char **argv)
{
    // As the program starts: the web engine shares GL contexts, and the version is the build's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QApplication app(argc, argv);
    // The expected texts take their version from here.
    QApplication::setApplicationVersion(programVersion());
    TestUpkeepActions test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_upkeepactions.moc"
