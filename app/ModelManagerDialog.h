#pragma once

#include "speech/ModelEntry.h"
#include "speech/ModelManager.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace vesk::halvane {

// The catalog as a table with a Download button per model not yet installed. The list
// compiled into the program is shown unless an update server is configured; when that
// server's catalog cannot be loaded, the compiled-in list is shown after all.
// Object names for tests and style: "modelTable", "downloadProgress", "downloadStatus",
// "cancelDownloadButton", "downloadButton_<row>", "downloadFailedBox".
class ModelManagerDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ModelManagerDialog(const QString &modelsDir, QWidget *parent = nullptr);

    // The models shown, for the window's own checks.
    QList<ModelEntry> entries() const { return m_entries; }

signals:
    void modelInstalled(const QString &file);

private:
    void populate(const QList<ModelEntry> &entries);
    void showBuiltInCatalog();
    void startDownloadRow(int row);

    void onCatalogReady(const QList<ModelEntry> &models);
    void onCatalogFailed(const QString &reason);
    void onDownloadProgress(const QString &file, qint64 received, qint64 total);
    void onDownloadFinished(const QString &file);
    void onDownloadFailed(const QString &file, const QString &reason);
    void endDownload();

    ModelManager m_manager;
    QList<ModelEntry> m_entries;
    QTableWidget *m_table = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_cancelButton = nullptr;
    int m_downloadingRow = -1;
};

} // namespace vesk::halvane
