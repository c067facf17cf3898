// The program's upkeep: speech-model downloads, the update check and the documentation window.
#include "app/MainWindow.h"

#include "app/ModelDirectory.h"
#include "app/ModelManagerDialog.h"
#include "common/Endpoints.h"
#include "help/HelpBrowser.h"
#include "help/UpdateChecker.h"
#include "help/UpdateReply.h"
#include "widgets/OutsideText.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

namespace vesk::halvane {

namespace {

// Where a new version comes from when the program cannot say itself.
QString whereUpdatesComeFrom()
{
    return QStringLiteral(
        "New versions come the way this one came. If you installed the Debian package, install the newer "
        "package with your package manager (for example: sudo apt install ./vesk-halvane_<version>_amd64.deb); "
        "it replaces this version and keeps your sessions and models. If you built the program from source, "
        "update the source and build again.");
}

} // namespace

void MainWindow::scheduleUpdateCheck()
{
    m_updateCheckTimer = new QTimer(this);
    m_updateCheckTimer->setSingleShot(true);
    connect(m_updateCheckTimer, &QTimer::timeout, this, [this] { onCheckForUpdates(true); });
    m_updateCheckTimer->start(4000);
}

void MainWindow::onDownloadModels()
{
    // Downloads go to the program's own models folder, never loose into the home folder.
    auto *dialog = new ModelManagerDialog(resolveDownloadModelDir(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ModelManagerDialog::modelInstalled, this, [this](const QString &file) {
        statusBar()->showMessage(
            QStringLiteral("Model installed: ") + file + QString::fromUtf8(" \u2014 available in Load Model."), 5000);
    });
    dialog->exec();
}

void MainWindow::onCheckForUpdates(bool silent)
{
    // With no server to ask there is nothing to check and nothing failed: the start-up
    // check stays quiet, and a check the user asked for says how updates come instead.
    if (!endpoints::hasServer()) {
        if (silent) {
            qInfo().noquote() << "MainWindow: We skipped the update check: this copy has no update server";
            return;
        }
        showPlainMessage(this, QMessageBox::Information, QStringLiteral("Check for Updates"),
                         QStringLiteral("This copy of VESK-Halvane has no update server to ask, so it cannot "
                                        "look for a newer version itself. You are running version %1.\n\n")
                                 .arg(QCoreApplication::applicationVersion())
                             + whereUpdatesComeFrom());
        return;
    }
    auto *checker = new UpdateChecker(this);
    connect(checker, &UpdateChecker::updateAvailable, this,
            [this, checker](const QString &version, const QString &pkgUrl, const QString &notes) {
                checker->deleteLater();
                // Everything the server says is shown as text, never as markup.
                QString text = QStringLiteral("A new version of VESK-Halvane is available: <b>%1</b> (you have %2).")
                                   .arg(version.toHtmlEscaped(), QCoreApplication::applicationVersion());
                if (!notes.isEmpty())
                    text += QStringLiteral("<br><br>") + notes.toHtmlEscaped();
                text += QStringLiteral("<br><br>Download and install now?");
                QMessageBox box(QMessageBox::Question, QStringLiteral("Update Available"), text,
                                QMessageBox::Yes | QMessageBox::No, this);
                box.setObjectName(QStringLiteral("updateAvailableBox"));
                box.setTextFormat(Qt::RichText);
                box.setDefaultButton(static_cast<QPushButton *>(nullptr));
                if (box.exec() != QMessageBox::Yes)
                    return;
                // Only a web address goes to the desktop's handler; the checker already
                // refuses package addresses that are not https.
                if (!UpdateReply::isPackageAddress(pkgUrl))
                    return;
                QDesktopServices::openUrl(QUrl(pkgUrl));
                statusBar()->showMessage(
                    QString::fromUtf8("Downloading update\u2026 run the installer when it finishes."), 6000);
            });
    connect(checker, &UpdateChecker::upToDate, this, [this, checker, silent](const QString &currentVersion) {
        checker->deleteLater();
        if (!silent) {
            QMessageBox::information(this, QStringLiteral("Up to Date"),
                                     QStringLiteral("You are running the latest version (") + currentVersion +
                                         QStringLiteral(")."));
        }
    });
    connect(checker, &UpdateChecker::checkFailed, this, [this, checker, silent](const QString &reason) {
        checker->deleteLater();
        // A silent check shows nothing, but why it failed stays findable.
        qInfo().noquote() << "MainWindow: We could not check for updates:" << reason;
        if (!silent) {
            showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Update Check Failed"),
                             QStringLiteral("We could not check for updates:\n") + reason + QStringLiteral("\n\n")
                                 + whereUpdatesComeFrom());
        }
    });
    checker->checkForUpdates(QCoreApplication::applicationVersion());
}

void MainWindow::onShowDocumentation()
{
    if (!m_helpBrowser)
        m_helpBrowser = std::make_unique<HelpBrowser>(nullptr);
    m_helpBrowser->show();
    m_helpBrowser->raise();
    m_helpBrowser->activateWindow();
}

} // namespace vesk::halvane
