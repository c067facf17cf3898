/*
 * Lists the speech models in a table and downloads one at a time through its own ModelManager. The
 * constructor builds the widgets and connects the manager's signals. It then either asks the
 * server for a catalog or shows the list compiled into the program. Each change of state goes
 * through populate, which rebuilds every row from m_entries; m_downloadingRow >= 0 marks a running
 * download and disables every Download button. endDownload clears that mark before the table is
 * rebuilt, so the buttons come back after a download finishes or fails.
 */
#include "app/ModelManagerDialog.h"

#include "common/Endpoints.h"
#include "speech/ModelCatalog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vesk::halvane {

ModelManagerDialog::ModelManagerDialog(const QString &modelsDir, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Download Speech Models"));
    resize(680, 420);
    // The manager must know the folder before any isInstalled check or download.
    m_manager.setModelsDir(modelsDir);

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("Models install to:\n%1\n\nTranscription needs a model. Larger "
                                            "models recognise more words and take longer for each transcription.")
                                 .arg(modelsDir),
                             this);
    intro->setObjectName(QStringLiteral("modelsFolderLabel"));
    intro->setTextFormat(Qt::PlainText); // a folder name is never markup
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("modelTable"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Model"), QStringLiteral("Size"), QStringLiteral("Status"), QString()});
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->verticalHeader()->setVisible(false);
    layout->addWidget(m_table, 1);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("downloadProgress"));
    m_progress->hide();
    layout->addWidget(m_progress);

    auto *row = new QHBoxLayout;
    m_status = new QLabel(QStringLiteral("Loading model catalog…"), this);
    m_status->setObjectName(QStringLiteral("downloadStatus"));
    m_status->setTextFormat(Qt::PlainText); // it shows the server's and the network's words
    m_status->setWordWrap(true);
    row->addWidget(m_status, 1);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel Download"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelDownloadButton"));
    m_cancelButton->hide();
    row->addWidget(m_cancelButton);
    layout->addLayout(row);

    // Cancel goes straight to the manager. The table resets only when the manager answers with
    // downloadFinished or downloadFailed.
    connect(m_cancelButton, &QPushButton::clicked, &m_manager, &ModelManager::cancel);
    connect(&m_manager, &ModelManager::catalogReady, this, &ModelManagerDialog::onCatalogReady);
    connect(&m_manager, &ModelManager::catalogFailed, this, &ModelManagerDialog::onCatalogFailed);
    connect(&m_manager, &ModelManager::downloadProgress, this, &ModelManagerDialog::onDownloadProgress);
    connect(&m_manager, &ModelManager::downloadFinished, this, &ModelManagerDialog::onDownloadFinished);
    connect(&m_manager, &ModelManager::downloadFailed, this, &ModelManagerDialog::onDownloadFailed);

    // The catalog compiled into the program is the list, unless a server is configured to
    // offer its own.
    if (endpoints::hasServer()) {
        // The table stays empty until catalogReady or catalogFailed arrives.
        m_manager.fetchCatalog();
        return;
    }
    showBuiltInCatalog();
    m_status->setText(QStringLiteral("%1 models available.").arg(m_entries.size()));
}

void ModelManagerDialog::showBuiltInCatalog()
{
    // Installed state is worked out here from the models folder. A server catalog in
    // onCatalogReady is shown with the installed flags it arrives with.
    m_entries = ModelCatalog::builtIn();
    for (ModelEntry &entry : m_entries)
        entry.installed = m_manager.isInstalled(entry.file);
    populate(m_entries);
}

void ModelManagerDialog::populate(const QList<ModelEntry> &entries)
{
    // The row count is set to the list's size, so rows left over from a longer list are dropped.
    m_table->setRowCount(int(entries.size()));
    for (int i = 0; i < int(entries.size()); ++i) {
        const ModelEntry &entry = entries.at(i);
        m_table->setItem(i, 0, new QTableWidgetItem(entry.name.isEmpty() ? entry.file : entry.name));
        // A size under 1 MB counts as unknown and shows a dash; a size of 40 shows "40 MB".
        m_table->setItem(i, 1,
                         new QTableWidgetItem(entry.sizeMb < 1 ? QStringLiteral("—")
                                                               : QStringLiteral("%1 MB").arg(entry.sizeMb)));
        // "Installed" wins over "Bundled": a bundled model that is also in the models folder shows
        // as installed.
        m_table->setItem(i, 2,
                         new QTableWidgetItem(entry.installed        ? QStringLiteral("Installed")
                                              : entry.shippedWithApp ? QStringLiteral("Bundled")
                                                                     : QStringLiteral("Available")));
        // Removing the cell widget deletes a Download button left from an earlier pass, for
        // example after the model has just been installed.
        if (entry.installed) {
            m_table->removeCellWidget(i, 3);
            continue;
        }
        auto *button = new QPushButton(QStringLiteral("Download"));
        button->setObjectName(QStringLiteral("downloadButton_%1").arg(i));
        // While a download runs, every new button is created disabled. Repopulating is therefore
        // how the other rows are locked.
        button->setEnabled(m_downloadingRow < 0);
        // The lambda captures the row index, which startDownloadRow looks up in m_entries when the
        // button is clicked. A later catalog can change that list, so it is checked again there.
        connect(button, &QPushButton::clicked, this, [this, i] { startDownloadRow(i); });
        m_table->setCellWidget(i, 3, button);
    }
}

void ModelManagerDialog::startDownloadRow(int row)
{
    // Rejects stale or out-of-range rows and a second download while one is running.
    if (row < 0 || row >= m_entries.size() || m_downloadingRow >= 0)
        return;
    m_downloadingRow = row;
    // A maximum of 0 makes the bar a busy indicator until the first progress report with a known
    // total arrives.
    m_progress->setMaximum(0);
    m_progress->setValue(0);
    m_progress->show();
    m_cancelButton->show();
    m_status->setText(QStringLiteral("Downloading ") + m_entries.at(row).file + QStringLiteral("…"));
    // The table is rebuilt after m_downloadingRow is set, so every Download button is disabled.
    populate(m_entries);
    m_manager.downloadModel(m_entries.at(row));
}

void ModelManagerDialog::onCatalogReady(const QList<ModelEntry> &models)
{
    m_entries = models;
    populate(m_entries);
    m_status->setText(QStringLiteral("%1 models available.").arg(m_entries.size()));
}

void ModelManagerDialog::onCatalogFailed(const QString &reason)
{
    // The compiled-in list still lets a new user get a model from its public address.
    showBuiltInCatalog();
    // The reason becomes a sentence: for example, "timeout" becomes "timeout.", while "Host not
    // found!" and an empty reason are left alone.
    QString sentence = reason.trimmed();
    if (!sentence.isEmpty() && !sentence.endsWith(QLatin1Char('.')) && !sentence.endsWith(QLatin1Char('!'))
        && !sentence.endsWith(QLatin1Char('?')))
        sentence += QLatin1Char('.');
    m_status->setText(QStringLiteral("Could not load catalog: ") + sentence
                      + QStringLiteral(" We are showing the built-in list of %1 models.").arg(m_entries.size()));
}

void ModelManagerDialog::onDownloadProgress(const QString &, qint64 received, qint64 total)
{
    // An unknown or zero total leaves the bar as a busy indicator. This also keeps the division
    // below from dividing by zero.
    if (total <= 0)
        return;
    m_progress->setMaximum(100);
    // The product uses qint64, so large files do not overflow before the division; for example, 30
    // of 120 bytes gives 25.
    m_progress->setValue(int(received * 100 / total));
}

void ModelManagerDialog::endDownload()
{
    m_progress->hide();
    m_cancelButton->hide();
    // Resetting this row index is what lets the next populate enable the Download buttons again.
    m_downloadingRow = -1;
}

void ModelManagerDialog::onDownloadFinished(const QString &file)
{
    endDownload();
    m_status->setText(QStringLiteral("Installed ") + file);
    // Every entry with this file name is marked, including duplicates in the catalog.
    for (ModelEntry &entry : m_entries)
        if (entry.file == file)
            entry.installed = true;
    populate(m_entries);
    // The signal is emitted after the table shows the model as installed.
    emit modelInstalled(file);
}

void ModelManagerDialog::onDownloadFailed(const QString &file, const QString &reason)
{
    endDownload();
    m_status->setText(QStringLiteral("Download failed: ") + file);
    populate(m_entries);
    // Window-modal, not a nested event loop: the download dialog stays responsive.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Download Failed"),
                                file + QStringLiteral("\n\n") + reason, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("downloadFailedBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace vesk::halvane
