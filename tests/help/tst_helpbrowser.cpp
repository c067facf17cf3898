/*
 * Exercises HelpBrowser, a window that lists documentation pages and renders them in a web view,
 * and DocNavPage, which decides which navigations that view may follow. One shared browser over
 * the real docs folder is built once in initTestCase. Tests that need controlled content build
 * their own browser over a temporary fixture folder written there. Every scheme a tested link uses
 * is routed to UrlRecorder, so tests compare what would have gone to an outside program without
 * launching anything. Page content is read by running a script that reports facts as JSON, and
 * loads are awaited through loadFinished spies.
 */
#include "help/DocNavPage.h"
#include "help/HelpBrowser.h"
#include "tests/support/WidgetLookup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

using namespace vesk::halvane;
using vesk::halvane::test::child;

namespace {

// Upper bound for every wait in this file: page loads, script answers and retried comparisons.
constexpr int kLoadTimeoutMs = 20000;

// The repository's real documentation folder, fixed at build time by the VESK_SOURCE_DIR macro;
// the shared browser and the heading and link checks read from it.
const QString kDocsDir = QStringLiteral(VESK_SOURCE_DIR "/docs");

// The table the window lists, in its order.
const QList<QPair<QString, QString>> kPages = {
    {"index.html", "Home"},
    {"getting-started.html", "Getting Started"},
    {"investigator-guide.html", "Investigator Guide"},
    {"evp-session-templates.html", "Session Templates"},
    {"capture-modes.html", "Capture Modes"},
    {"listening.html", "Listening to a Session"},
    {"hardware-setup.html", "Hardware Setup"},
    {"receiver-elsewhere.html", "A Receiver Elsewhere"},
    {"whisper-models.html", "Whisper Models"},
    {"sweep-profiles.html", "Sweep Profiles"},
    {"troubleshooting.html", "Troubleshooting"},
    {"faq.html", "FAQ"},
    {"about.html", "About"},
};

// Every address handed to the desktop's URL handler lands here instead of in a browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Kept in arrival order; init clears it, so each test compares the whole list against zero or
    // one expected address.
    QList<QUrl> urls;
public slots:
    // The slot name matches the "open" string given to setUrlHandler, which calls it by name with
    // the URL.
    void open(const QUrl &url) { urls.append(url); }
};

// Lets the test put navigation requests to the page directly.
class DecisionPage : public DocNavPage
{
public:
    using DocNavPage::acceptNavigationRequest;
};

// The web view is found by its object name; every load spy and script in the tests goes through
// its page.
QWebEnginePage *pageOf(const HelpBrowser &browser)
{
    return child<QWebEngineView>(browser, QStringLiteral("helpWebView"))->page();
}

// Returns the file name stored under Qt::UserRole on the current row, or an empty string when no
// row is selected, so tests can check which entry is highlighted.
QString selectedFile(const HelpBrowser &browser)
{
    const QListWidgetItem *item =
        child<QListWidget>(browser, QStringLiteral("helpNavigationList"))->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Runs a script in the page and returns its result (a JSON text when the script makes one).
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // Held by a shared pointer so a callback that arrives after a timeout still writes to live
    // storage rather than to this function's ended frame.
    auto state = std::make_shared<QPair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, [state](const QVariant &value) {
        state->first = true;
        state->second = value;
    });
    // qWaitFor spins the event loop, which is what lets the asynchronous callback run; on timeout
    // it only warns, and the empty QVariant is returned.
    if (!QTest::qWaitFor([&] { return state->first; }, kLoadTimeoutMs))
        qWarning("script did not answer: %s", qPrintable(script));
    return state->second;
}

QJsonObject pageFacts(QWebEnginePage *page)
{
    // A missing element falls back to an empty object, whose textContent is undefined, so the ||
    // '' yields an empty string instead of throwing; a.href gives resolved absolute addresses, so
    // relative links come back as file URLs.
    const QString script = QStringLiteral(
        "JSON.stringify({"
        " header: !!document.getElementById('doc-header'),"
        " footer: !!document.getElementById('doc-footer'),"
        " marker: (document.getElementById('marker') || {}).textContent || '',"
        " h1: (document.querySelector('h1') || {}).textContent || '',"
        " code: (document.querySelector('code') || {}).textContent || '',"
        " images: document.images.length,"
        " hash: location.hash,"
        " background: getComputedStyle(document.body).backgroundColor,"
        " links: Array.from(document.querySelectorAll('a[href]')).map(a => a.href)"
        "})");
    // An unanswered script gives an empty object, so every field then reads as false, empty or
    // zero and the checks fail instead of crashing.
    return QJsonDocument::fromJson(evaluate(page, script).toString().toUtf8()).object();
}

// Waits for a successful load; a refused link click ends as a failed one first.
bool waitForLoad(QSignalSpy &spy)
{
    // Ends on any emission whose first argument, the ok flag, is true; a failed load already in
    // the spy does not end the wait, which then returns false at the timeout.
    return QTest::qWaitFor(
        [&] {
            return std::any_of(spy.cbegin(), spy.cend(),
                               [](const QList<QVariant> &args) { return args.at(0).toBool(); });
        },
        kLoadTimeoutMs);
}

bool showAndWait(HelpBrowser &browser, const QString &file)
{
    // The spy exists before showPage, so a load that finishes quickly is still caught.
    QSignalSpy loaded(pageOf(browser), &QWebEnginePage::loadFinished);
    browser.showPage(file);
    return waitForLoad(loaded);
}

// A browser over `docsDir`, its start page loaded.
std::unique_ptr<HelpBrowser> openBrowser(const QString &docsDir)
{
    // Set only around construction, so the constructor picks this folder while later tests see the
    // variable unset.
    qputenv("VESK_HALVANE_DOCS", docsDir.toUtf8());
    auto browser = std::make_unique<HelpBrowser>();
    qunsetenv("VESK_HALVANE_DOCS");
    // The spy attaches after construction, so this counts on the start page's loadFinished
    // arriving later from the event loop that waitForLoad spins.
    QSignalSpy loaded(pageOf(*browser), &QWebEnginePage::loadFinished);
    if (!waitForLoad(loaded))
        qWarning("the start page did not load");
    return browser;
}

// Parent folders are made first; a failed open or short write aborts the whole run, since the
// fixture tests depend on these files.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Reads the expected heading straight from the file; the non-greedy match spans line breaks and
// returns the first h1's inner markup as is, and an unreadable file or a page without h1 gives an
// empty string.
QString h1Of(const QString &pageFile)
{
    QFile file(pageFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const auto match = QRegularExpression(QStringLiteral("<h1[^>]*>(.*?)</h1>"),
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(QString::fromUtf8(file.readAll()));
    return match.captured(1);
}

} // namespace

// Data functions feed rows to the test of the same name without _data.
class TestHelpBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void listsThePagesInOrder();
    void everyPageLoadsWithHeaderAndFooter_data();
    void everyPageLoadsWithHeaderAndFooter();
    void missingPageSaysSo_data();
    void missingPageSaysSo();
    void navigationDecision_data();
    void navigationDecision();
    void clickedLinks_data();
    void clickedLinks();
    void inPageAnchorStaysOnThePage();
    void closingKeepsTheLastPage();
    void docsFolderSearch_data();
    void docsFolderSearch();
    void variableOverridesTheSearch();

private:
    UrlRecorder m_opened;
    // Holds the fixture pages: header and footer pieces, an index with one link of each kind, two
    // small pages and an empty file.
    QTemporaryDir m_fixture;
    // Created once in initTestCase and released in cleanupTestCase before the handlers are
    // removed.
    std::unique_ptr<HelpBrowser> m_docs;
};

void TestHelpBrowser::initTestCase()
{
    // Registered before any browser exists, so even the first loads cannot reach a real handler.
    for (const char *scheme : {"http", "https", "httpx", "file", "mailto", "ftp", "data"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_opened, "open");

    QVERIFY(m_fixture.isValid());
    const QString dir = m_fixture.path();
    // header.html opens html and body and footer.html closes them, so each fixture page is written
    // as only the fragment between.
    writeFile(dir + "/header.html", "<!DOCTYPE html><html><body><header id=\"doc-header\">H</header>");
    writeFile(dir + "/footer.html", "<footer id=\"doc-footer\">F</footer></body></html>");
    // Each link is clicked by its id; the 3000px spacer puts #later below the first screen so
    // jumping there changes the position.
    writeFile(dir + "/index.html",
              "<p id=\"marker\">index</p>"
              "<a id=\"internal\" href=\"about.html\">a</a>"
              "<a id=\"subfolder\" href=\"sub/about.html?x=1#top\">b</a>"
              "<a id=\"external\" href=\"https://example.org/page\">c</a>"
              "<a id=\"file\" href=\"file:///etc/hostname\">d</a>"
              "<a id=\"mail\" href=\"mailto:someone@example.org\">e</a>"
              "<a id=\"anchor\" href=\"#later\">f</a>"
              "<div style=\"height:3000px\"></div><p id=\"later\">later</p>");
    writeFile(dir + "/about.html", "<p id=\"marker\">about</p>");
    writeFile(dir + "/faq.html", "<p id=\"marker\">faq</p>");
    // An empty page file is expected to be reported like a missing one.
    writeFile(dir + "/empty.html", "");

    m_docs = openBrowser(kDocsDir);
    QVERIFY(m_docs);
}

void TestHelpBrowser::cleanupTestCase()
{
    m_docs.reset();
    // The same seven schemes as in initTestCase must be listed here, or a handler pointing at
    // m_opened would outlive the test object.
    for (const char *scheme : {"http", "https", "httpx", "file", "mailto", "ftp", "data"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TestHelpBrowser::init()
{
    // Cleared before each test so every test can compare the list exactly.
    m_opened.urls.clear();
}

void TestHelpBrowser::listsThePagesInOrder()
{
    const auto *list = child<QListWidget>(*m_docs, QStringLiteral("helpNavigationList"));
    QCOMPARE(list->count(), kPages.size());
    for (int row = 0; row < kPages.size(); ++row) {
        QCOMPARE(list->item(row)->text(), kPages[row].second);
        QCOMPARE(list->item(row)->data(Qt::UserRole).toString(), kPages[row].first);
    }
    // The browser reports its folder canonicalised, so the expected side is canonicalised too.
    QCOMPARE(m_docs->documentationFolder(), QDir(kDocsDir).canonicalPath());
}

void TestHelpBrowser::everyPageLoadsWithHeaderAndFooter_data()
{
    QTest::addColumn<QString>("file");
    // One row per listed page, named by its file.
    for (const auto &page : kPages)
        QTest::newRow(qPrintable(page.first)) << page.first;
}

// Each page shows its own text between the header and the footer, in the documentation's
// style, and every link it holds leads to a page that exists or to a web address.
void TestHelpBrowser::everyPageLoadsWithHeaderAndFooter()
{
    QFETCH(QString, file);
    QVERIFY(showAndWait(*m_docs, file));
    const QJsonObject facts = pageFacts(pageOf(*m_docs));
    QVERIFY(facts.value("header").toBool());
    QVERIFY(facts.value("footer").toBool());
    // The expected heading comes from the page's own source, so the check follows edits to the
    // docs.
    const QString expectedH1 = h1Of(kDocsDir + "/" + file);
    QVERIFY2(!expectedH1.isEmpty(), "the page has no heading");
    QCOMPARE(facts.value("h1").toString(), expectedH1);
    QCOMPARE(facts.value("background").toString(), QStringLiteral("rgb(13, 17, 23)"));
    QCOMPARE(selectedFile(*m_docs), file);

    for (const QJsonValue &value : facts.value("links").toArray()) {
        const QUrl link(value.toString());
        // Web addresses are accepted without a check; any other link must be a file URL naming an
        // existing page.
        if (DocNavPage::isWebAddress(link))
            continue;
        QVERIFY2(link.isLocalFile(), qPrintable("not a page or web link: " + link.toString()));
        // Query and fragment are stripped, and only the file name is then looked up in the flat
        // docs folder, so a link into a subfolder is checked against the same folder.
        const QString target = link.adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery).toLocalFile();
        const QString targetFile = kDocsDir + "/" + QFileInfo(target).fileName();
        QVERIFY2(target.endsWith(".html") && QFileInfo(targetFile).isFile(),
                 qPrintable("broken link: " + link.toString()));
        // A link to a section leads to a section of that page.
        if (link.hasFragment()) {
            QFile page(targetFile);
            QVERIFY(page.open(QIODevice::ReadOnly));
            // A plain text search for id="name" with double quotes; a section marked any other way
            // would not be found.
            QVERIFY2(page.readAll().contains("id=\"" + link.fragment().toUtf8() + "\""),
                     qPrintable("no such section: " + link.toString()));
        }
    }
}

void TestHelpBrowser::missingPageSaysSo_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("missing") << "no-such-page.html";
    QTest::newRow("empty file") << "empty.html";
    // A name holding markup; the image count of zero shows it was not parsed as an img element.
    QTest::newRow("markup in the name") << "<img src=x>.html";
}

// The text names the page and the folder; a name is shown as text, never as markup, and the
// list keeps the entry it had.
void TestHelpBrowser::missingPageSaysSo()
{
    QFETCH(QString, file);
    // A fresh browser over the fixture, so empty.html exists and faq.html is a page known to load.
    auto browser = openBrowser(m_fixture.path());
    QVERIFY(showAndWait(*browser, "faq.html"));
    // showAndWait needs a successful load, so the not-found text must itself load as a page.
    QVERIFY(showAndWait(*browser, file));
    const QJsonObject facts = pageFacts(pageOf(*browser));
    QCOMPARE(facts.value("h1").toString(), QStringLiteral("Page not found"));
    // The code element carries the requested name exactly as given.
    QCOMPARE(facts.value("code").toString(), file);
    QCOMPARE(facts.value("images").toInt(), 0);
    QVERIFY(facts.value("header").toBool());
    QVERIFY(facts.value("footer").toBool());
    // The list stays on faq.html, the last page that did load.
    QCOMPARE(selectedFile(*browser), QStringLiteral("faq.html"));
}

void TestHelpBrowser::navigationDecision_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("localPage");
    QTest::addColumn<QUrl>("opened");

    // Only link clicks are judged by address; typed loads and reloads are accepted whatever the
    // URL.
    const int link = QWebEnginePage::NavigationTypeLinkClicked;
    const QUrl none;
    QTest::newRow("page load") << QUrl("file:///docs/") << int(QWebEnginePage::NavigationTypeTyped) << true << "" << none;
    QTest::newRow("reload") << QUrl("file:///docs/") << int(QWebEnginePage::NavigationTypeReload) << true << "" << none;
    QTest::newRow("https") << QUrl("https://example.org/a?b=1") << link << false << "" << QUrl("https://example.org/a?b=1");
    QTest::newRow("http") << QUrl("http://example.org/") << link << false << "" << QUrl("http://example.org/");
    QTest::newRow("page") << QUrl("file:///docs/about.html") << link << false << "about.html" << none;
    QTest::newRow("upper-case ending") << QUrl("file:///docs/ABOUT.HTML") << link << false << "ABOUT.HTML" << none;
    QTest::newRow("subfolder, query, fragment") << QUrl("file:///docs/sub/faq.html?x=1#y") << link << false << "faq.html" << none;
    // A file URL that is not an .html page is refused and nothing is opened.
    QTest::newRow("other file") << QUrl("file:///etc/passwd") << link << false << "" << none;
    // Only http and https with a host count as web addresses; httpx and a host-less https are
    // refused outright.
    QTest::newRow("scheme beginning with http") << QUrl("httpx://example.org/") << link << false << "" << none;
    QTest::newRow("web address without host") << QUrl("https:/nohost") << link << false << "" << none;
    QTest::newRow("mailto") << QUrl("mailto:someone@example.org") << link << false << "" << none;
    // An .html name on another scheme is not a local page.
    QTest::newRow("ftp page") << QUrl("ftp://example.org/faq.html") << link << false << "" << none;
    QTest::newRow("javascript") << QUrl("javascript:alert(1)") << link << false << "" << none;
    QTest::newRow("data") << QUrl("data:text/html,<p>x</p>") << link << false << "" << none;
}

// Web addresses go to the desktop's browser, pages stay in the window, and nothing else is
// opened at all.
void TestHelpBrowser::navigationDecision()
{
    QFETCH(QUrl, url);
    QFETCH(int, type);
    QFETCH(bool, accepted);
    QFETCH(QString, localPage);
    QFETCH(QUrl, opened);

    // DecisionPage only widens access, so the call runs DocNavPage's own decision with no view
    // attached.
    DecisionPage page;
    QSignalSpy local(&page, &DocNavPage::localPageRequested);
    // The third argument marks the request as one for the main frame.
    QCOMPARE(page.acceptNavigationRequest(url, QWebEnginePage::NavigationType(type), true), accepted);
    // localPageRequested fires once for a local page and not at all otherwise.
    QCOMPARE(local.size(), localPage.isEmpty() ? 0 : 1);
    if (!localPage.isEmpty())
        QCOMPARE(local.at(0).at(0).toString(), localPage);
    // A web address is handed to the desktop once, unchanged.
    QCOMPARE(m_opened.urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{opened});
}

void TestHelpBrowser::clickedLinks_data()
{
    QTest::addColumn<QString>("linkId");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QUrl>("opened");

    QTest::newRow("page") << "internal" << "about" << QUrl();
    QTest::newRow("page in a subfolder") << "subfolder" << "about" << QUrl();
    QTest::newRow("web address") << "external" << "index" << QUrl("https://example.org/page");
    QTest::newRow("local file") << "file" << "index" << QUrl();
    QTest::newRow("mail address") << "mail" << "index" << QUrl();
}

// A click in the rendered page, as the reader makes it.
void TestHelpBrowser::clickedLinks()
{
    QFETCH(QString, linkId);
    QFETCH(QString, shown);
    QFETCH(QUrl, opened);

    auto browser = openBrowser(m_fixture.path());
    QWebEnginePage *page = pageOf(*browser);
    QSignalSpy urls(page, &QWebEnginePage::urlChanged);
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    // The click runs inside the page, so it takes the real navigation path as a link click.
    evaluate(page, QStringLiteral("document.getElementById('%1').click()").arg(linkId));

    // "index" marks a refused click, after which the index page must still be showing.
    if (shown == QLatin1String("index")) {
        // A refused navigation ends as a failed load, and the page stays where it was.
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), kLoadTimeoutMs);
        // The first finished load is a failure, with no URL change and currentPage still
        // index.html.
        QCOMPARE(loaded.at(0).at(0).toBool(), false);
        QCOMPARE(pageFacts(page).value("marker").toString(), shown);
        QCOMPARE(urls.size(), 0);
        QCOMPARE(browser->currentPage(), QStringLiteral("index.html"));
    } else {
        QVERIFY(waitForLoad(loaded));
        QCOMPARE(pageFacts(page).value("marker").toString(), shown);
        // An accepted click is reported and selected by file name alone, so the subfolder link
        // also ends on about.html.
        QCOMPARE(browser->currentPage(), shown + ".html");
        QCOMPARE(selectedFile(*browser), shown + ".html");
    }
    QCOMPARE(m_opened.urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{opened});
}

void TestHelpBrowser::inPageAnchorStaysOnThePage()
{
    auto browser = openBrowser(m_fixture.path());
    QWebEnginePage *page = pageOf(*browser);
    evaluate(page, QStringLiteral("document.getElementById('anchor').click()"));
    // A hash change makes no new load, so the comparison is retried by re-running the script until
    // it reads #later.
    QTRY_COMPARE_WITH_TIMEOUT(pageFacts(page).value("hash").toString(), QStringLiteral("#later"),
                              kLoadTimeoutMs);
    QCOMPARE(pageFacts(page).value("marker").toString(), QStringLiteral("index"));
    // An in-page jump hands nothing outside.
    QVERIFY(m_opened.urls.isEmpty());
}

void TestHelpBrowser::closingKeepsTheLastPage()
{
    // Waiting for exposure makes close and show act on a real window of the shared browser.
    m_docs->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_docs.get()));
    QVERIFY(showAndWait(*m_docs, "faq.html"));
    m_docs->close();
    QVERIFY(!m_docs->isVisible());

    m_docs->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_docs.get()));
    // After close and show the same page, list entry and heading come back, so closing hides the
    // window without resetting it.
    QCOMPARE(m_docs->currentPage(), QStringLiteral("faq.html"));
    QCOMPARE(selectedFile(*m_docs), QStringLiteral("faq.html"));
    QCOMPARE(pageFacts(pageOf(*m_docs)).value("h1").toString(), h1Of(kDocsDir + "/faq.html"));
    // Hidden again so later tests start with the window not shown.
    m_docs->hide();
}

void TestHelpBrowser::docsFolderSearch_data()
{
    QTest::addColumn<QString>("withHeader"); // the candidate folder that holds a header.html
    QTest::addColumn<QString>("expected");   // relative to the prefix; empty: the source tree

    // Each row puts a header in one candidate folder; with none, the search falls back to the
    // source tree.
    QTest::newRow("installed") << "share/vesk-halvane/docs" << "share/vesk-halvane/docs";
    QTest::newRow("beside the program") << "bin/docs" << "bin/docs";
    QTest::newRow("one folder up") << "docs" << "docs";
    QTest::newRow("none: the source tree") << "" << "";
}

// The search for a program in <prefix>/bin, with no variable set.
void TestHelpBrowser::docsFolderSearch()
{
    QFETCH(QString, withHeader);
    QFETCH(QString, expected);
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    // The program is taken to sit in prefix/bin.
    QDir().mkpath(prefix.path() + "/bin");
    // An installed folder without its header does not count.
    QDir().mkpath(prefix.path() + "/share/vesk-halvane/docs");
    if (!withHeader.isEmpty())
        writeFile(prefix.path() + "/" + withHeader + "/header.html", "<html>");

    // Both sides are compared as canonical paths.
    const QString want = expected.isEmpty() ? QDir(kDocsDir).canonicalPath()
                                            : QDir(prefix.path() + "/" + expected).canonicalPath();
    // resolveDocsDirFrom takes the program's folder, so the search is tested without moving the
    // real program.
    QCOMPARE(HelpBrowser::resolveDocsDirFrom(prefix.path() + "/bin"), want);
}

void TestHelpBrowser::variableOverridesTheSearch()
{
    QTemporaryDir noHeader;
    QVERIFY(noHeader.isValid());
    qputenv("VESK_HALVANE_DOCS", noHeader.path().toUtf8());
    // A variable naming an existing folder wins even with no header.html there, and is compared
    // with the path exactly as set.
    QCOMPARE(HelpBrowser::resolveDocsDir(), noHeader.path());
    qputenv("VESK_HALVANE_DOCS", QByteArray(noHeader.path().toUtf8() + "/missing"));
    // A folder that does not exist is ignored and the search runs as if the variable were unset.
    QCOMPARE(HelpBrowser::resolveDocsDir(), QDir(kDocsDir).canonicalPath());
    qunsetenv("VESK_HALVANE_DOCS");
    // With the variable gone, the search in this build ends in the source tree.
    QCOMPARE(HelpBrowser::resolveDocsDir(), QDir(kDocsDir).canonicalPath());
}

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts set before the QApplication is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QApplication app(argc, argv);
    TestHelpBrowser test;
    // qExec runs the private slots in declaration order, each data function supplying rows to its
    // test.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_helpbrowser.moc"
