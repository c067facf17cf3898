#include "help/DocNavPage.h"

#include <QDesktopServices>

namespace vesk::halvane {

namespace {

// A link to a place inside the page being shown (e.g. "#capture") keeps the document.
bool isSameDocument(const QUrl &url, const QUrl &current)
{
    return url.hasFragment()
           && url.adjusted(QUrl::RemoveFragment) == current.adjusted(QUrl::RemoveFragment);
}

} // namespace

DocNavPage::DocNavPage(QObject *parent) : QWebEnginePage(parent) {}

bool DocNavPage::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

bool DocNavPage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type,
                                         bool isMainFrame)
{
    Q_UNUSED(isMainFrame);
    // Our own loads, reloads, back and forward.
    if (type != QWebEnginePage::NavigationTypeLinkClicked)
        return true;

    if (isWebAddress(url)) {
        QDesktopServices::openUrl(url);
        return false;
    }
    // Everything else a page may link to must be a file of the documentation folder; a
    // mail, script, data or other-scheme link, or a file outside the pages, goes nowhere.
    if (!url.isLocalFile())
        return false;

    const QString fileName = url.fileName(QUrl::FullyDecoded);
    if (fileName.endsWith(QLatin1String(".html"), Qt::CaseInsensitive)) {
        emit localPageRequested(fileName);
        return false;
    }
    return isSameDocument(url, this->url());
}

} // namespace vesk::halvane
