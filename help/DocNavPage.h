#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace vesk::halvane {

// Decides where a clicked link in the documentation goes: a documentation page stays in
// the window, a web address opens in the user's browser, anything else goes nowhere.
class DocNavPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit DocNavPage(QObject *parent = nullptr);

    // Only web addresses may leave the window for the desktop's URL handler.
    static bool isWebAddress(const QUrl &url);

signals:
    void localPageRequested(const QString &fileName);

protected:
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type,
                                 bool isMainFrame) override;
};

} // namespace vesk::halvane
