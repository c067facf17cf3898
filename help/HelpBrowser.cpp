/*
 * Builds the documentation window: a fixed list of pages on the left and a web view on the right
 * whose DocNavPage routes clicked links. The constructor finds the documentation folder once,
 * reads the shared header and footer from it, fills the list and shows index.html. Every page
 * shown, whether picked in the list or asked for by a link, goes through showPage. showPage has
 * composePage wrap the file's body between header and footer, then loads the result with the
 * folder as base URL, so relative links and images resolve inside the folder.
 */
#include "help/HelpBrowser.h"

#include "help/DocNavPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QUrl>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <iterator>

namespace vesk::halvane {

namespace {

// One list entry: the title the list shows and the file name stored as the item's data.
struct NavEntry
{
    const char *file;
    const char *title;
};

// The list shows pages in this order. showPage selects a row by matching this file column, so a
// page missing from the table still loads but leaves the selection where it was.
const NavEntry kPages[] = {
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

const char kNavStyle[] =
    "QListWidget { background:#0b1024; color:#9aa6c8; border:0; border-right:1px solid #25305a; "
    "font-size:14px; outline:0; }QListWidget::item { padding:9px 14px; }"
    "QListWidget::item:selected { background:#18203f; color:#ffd700; }"
    "QListWidget::item:hover { color:#36e0e0; }";

// The source tree's docs/ folder, fixed when the program was built.
QString sourceDocsDir()
{
    return QStringLiteral(VESK_HELP_SOURCE_DOCS_DIR);
}

QString readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty string. composePage then shows "Page not found",
    // and an unreadable header or footer is left out without notice.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

HelpBrowser::HelpBrowser(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QString::fromUtf8("VESK-Halvane \u2014 Documentation"));
    setWindowFlag(Qt::Window);
    resize(1100, 760);

    // The folder, header and footer are fixed here, once per window; later edits to header.html or
    // footer.html are not picked up by this window.
    m_docsDir = resolveDocsDir();
    m_header = readFile(m_docsDir + QStringLiteral("/header.html"));
    m_footer = readFile(m_docsDir + QStringLiteral("/footer.html"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_nav = new QListWidget(this);
    m_nav->setObjectName(QStringLiteral("helpNavigationList"));
    m_nav->setFixedWidth(210);
    m_nav->setStyleSheet(QString::fromLatin1(kNavStyle));
    for (const NavEntry &entry : kPages) {
        auto *item = new QListWidgetItem(QString::fromUtf8(entry.title), m_nav);
        item->setData(Qt::UserRole, QString::fromUtf8(entry.file));
    }
    layout->addWidget(m_nav, 0);

    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("helpWebView"));
    m_page = new DocNavPage(m_view);
    m_view->setPage(m_page);
    QWebEngineSettings *settings = m_view->settings();
    // Pages loaded from file URLs may read other files of the folder but may not fetch anything
    // over the network.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    layout->addWidget(m_view, 1);

    connect(m_nav, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        showPage(item->data(Qt::UserRole).toString());
    });
    // Queued: the page is replaced only after the web engine has its navigation answer.
    connect(m_page, &DocNavPage::localPageRequested, this, &HelpBrowser::showPage,
            Qt::QueuedConnection);

    // Shows the home page at once, so currentPage() is never empty after construction.
    showPage(QStringLiteral("index.html"));
}

void HelpBrowser::showPage(const QString &fileName)
{
    // Recorded even when the file does not exist.
    m_currentPage = fileName;
    // The trailing slash matters: without it the folder's last segment would be taken as a file
    // name, and relative links would resolve against its parent.
    m_view->setHtml(composePage(fileName), QUrl::fromLocalFile(m_docsDir + QLatin1Char('/')));
    for (int row = 0; row < m_nav->count(); ++row) {
        QListWidgetItem *item = m_nav->item(row);
        if (item->data(Qt::UserRole).toString() == fileName) {
            m_nav->setCurrentItem(item);
            break;
        }
    }
}

QString HelpBrowser::composePage(const QString &fileName) const
{
    const QString body = readFile(m_docsDir + QLatin1Char('/') + fileName);
    // An empty file counts as not found, the same as a missing one.
    if (!body.isEmpty())
        return m_header + body + m_footer;
    // Both names are HTML-escaped, so a file name such as a<b.html shows as text rather than as
    // markup.
    return m_header + QStringLiteral("<h1>Page not found</h1><p>We could not load <code>")
           + fileName.toHtmlEscaped()
           + QStringLiteral("</code> from the documentation folder:</p><pre><code>")
           + m_docsDir.toHtmlEscaped() + QStringLiteral("</code></pre>") + m_footer;
}

QString HelpBrowser::resolveDocsDir()
{
    // The variable wins whenever the path exists; unlike the candidates below, it is not checked
    // for a header.html.
    const QString fromEnv = qEnvironmentVariable("VESK_HALVANE_DOCS");
    if (!fromEnv.isEmpty() && QFileInfo::exists(fromEnv))
        return fromEnv;
    return resolveDocsDirFrom(QCoreApplication::applicationDirPath());
}

QString HelpBrowser::resolveDocsDirFrom(const QString &applicationDir)
{
    // Tried in this order, and the first one that qualifies wins. For example, with applicationDir
    // /opt/x/bin, /opt/x/bin/../docs is tried before /opt/x/share/vesk-halvane/docs.
    const QString candidates[] = {
        applicationDir + QStringLiteral("/../Resources/docs"),
        applicationDir + QStringLiteral("/../docs"),
        applicationDir + QStringLiteral("/docs"),
        // Installed: <prefix>/bin beside <prefix>/share/vesk-halvane/docs.
        applicationDir + QStringLiteral("/../share/vesk-halvane/docs"),
        sourceDocsDir(),
    };
    for (const QString &candidate : candidates) {
        // canonicalPath() is empty for a path that does not exist. It also resolves ".." and
        // symbolic links, so the folder returned is absolute.
        const QString canonical = QDir(candidate).canonicalPath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir()
            && QFileInfo::exists(canonical + QStringLiteral("/header.html")))
            return canonical;
    }
    // Falls back to the source folder even when it has no header.html; each page then reads "Page
    // not found" and names this folder.
    return sourceDocsDir();
}

} // namespace vesk::halvane
