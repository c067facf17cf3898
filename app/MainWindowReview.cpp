// Reviewing recorded sessions: loading a folder on a worker, the review window and the list
// of recent sessions in the File menu.
#include "app/MainWindow.h"

#include "app/SessionReviewWindow.h"
#include "app/SignalChain.h"
#include "widgets/OutsideText.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>

namespace vesk::halvane {

namespace {
const QString kRecentKey = QStringLiteral("review/recentSessions");
constexpr int kRecentSessionChars = 80;
} // namespace

void MainWindow::createReviewActions(QMenu *fileMenu, QAction *before)
{
    connect(m_chain.get(), &SignalChain::sessionRead, this, &MainWindow::onSessionRead);
    connect(m_chain.get(), &SignalChain::sessionReadFailed, this, [this](const QString &error) {
        statusBar()->clearMessage();
        showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Load Session"), error);
    });
    m_recentSessionsMenu = new QMenu(QStringLiteral("&Recent Sessions"), fileMenu);
    m_recentSessionsMenu->setObjectName(QStringLiteral("recentSessionsMenu"));
    m_recentSessionsMenu->setToolTipsVisible(true);
    fileMenu->insertMenu(before, m_recentSessionsMenu);
    // Folders deleted since the list was written drop out when the menu opens.
    connect(m_recentSessionsMenu, &QMenu::aboutToShow, this, &MainWindow::rebuildRecentSessionsMenu);
    rebuildRecentSessionsMenu();
}

QStringList MainWindow::recentSessions() const
{
    QStringList kept;
    for (const QString &folder : QSettings().value(kRecentKey).toStringList()) {
        if (QFileInfo(folder).isDir() && !kept.contains(folder) && kept.size() < kMaxRecentSessions)
            kept << folder;
    }
    return kept;
}

void MainWindow::rememberRecentSession(const QString &folder)
{
    QStringList list = recentSessions();
    list.removeAll(folder);
    list.prepend(folder);
    while (list.size() > kMaxRecentSessions)
        list.removeLast();
    QSettings().setValue(kRecentKey, list);
    rebuildRecentSessionsMenu();
}

void MainWindow::rebuildRecentSessionsMenu()
{
    const QStringList list = recentSessions();
    QSettings settings;
    if (settings.value(kRecentKey).toStringList() != list)
        settings.setValue(kRecentKey, list);
    m_recentSessionsMenu->clear();
    for (const QString &folder : list) {
        // A folder's name is outside text: shown literally (an '&' is no shortcut, no control
        // reorders it), cut in the middle so the menu keeps its width, whole in the tooltip.
        const QString path = QDir::toNativeSeparators(folder);
        QAction *action = m_recentSessionsMenu->addAction(actionText(elidedText(path, kRecentSessionChars, Qt::ElideMiddle)),
                                                          this, [this, folder] { openSession(folder); });
        action->setObjectName(QStringLiteral("recentSessionAction"));
        action->setToolTip(plainToolTip(path));
    }
    m_recentSessionsMenu->setEnabled(!list.isEmpty());
}

void MainWindow::openSession(const QString &folder)
{
    // The chain's player checks the folder and says what is wrong (sessionLoadFailed); its
    // reader then loads it on a worker so that the window never waits for an hour of records.
    if (!m_chain->openSession(folder))
        rebuildRecentSessionsMenu();
}

void MainWindow::onSessionRead(std::shared_ptr<const RecordedSession> session)
{
    if (!m_reviewWindow)
        m_reviewWindow = new SessionReviewWindow(this);
    m_reviewWindow->showSession(session);
    m_reviewWindow->show();
    m_reviewWindow->raise();
    m_reviewWindow->activateWindow();
    rememberRecentSession(session->directory);
    const QString skipped = session->skippedSummary();
    if (!skipped.isEmpty())
        statusBar()->showMessage(skipped, 10000);
}

} // namespace vesk::halvane
