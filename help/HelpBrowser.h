#pragma once

#include <QString>
#include <QWidget>

class QListWidget;
class QWebEngineView;

namespace vesk::halvane {

class DocNavPage;

// The documentation window: a list of the pages on the left, the page on the right. Pages
// are HTML files in a documentation folder on disk, each shown between a common header and
// footer from the same folder. Closing the window only hides it; shown again it still
// shows the page it showed last.
class HelpBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit HelpBrowser(QWidget *parent = nullptr);

    // Shows one page of the documentation folder and selects its list item.
    void showPage(const QString &fileName);
    // The finished HTML of a page: header, page (or a "Page not found" text) and footer.
    QString composePage(const QString &fileName) const;

    // The page last asked for through showPage.
    QString currentPage() const { return m_currentPage; }
    // The folder the window reads its pages from (found once, at construction).
    QString documentationFolder() const { return m_docsDir; }

    // The documentation folder: VESK_HALVANE_DOCS when it names an existing path, else the
    // first folder with a header.html beside the program, in its installed place or in the
    // source tree the program was built from.
    static QString resolveDocsDir();
    // The search of resolveDocsDir() for a program living in applicationDir (no variable).
    static QString resolveDocsDirFrom(const QString &applicationDir);

private:
    QString m_docsDir;
    QString m_header;
    QString m_footer;
    QListWidget *m_nav = nullptr;
    QWebEngineView *m_view = nullptr;
    DocNavPage *m_page = nullptr;
    QString m_currentPage;
};

} // namespace vesk::halvane
