#pragma once

#include "speech/ModelEntry.h"

#include <QList>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace vesk::halvane {

class ModelTransfer;

// Fetches the model catalog from the maker's server and downloads one model file at a time
// into the models folder. A download is streamed into "<file>.part" and only a complete,
// verified file replaces the model of that name, in one rename; whatever fails, the old
// model stays as it was and no ".part" file is left.
class ModelManager : public QObject
{
    Q_OBJECT

public:
    explicit ModelManager(QObject *parent = nullptr);
    ~ModelManager() override;

    void setModelsDir(const QString &dir);
    QString modelsDir() const { return m_modelsDir; }
    void fetchCatalog();
    bool isInstalled(const QString &file) const;
    void downloadModel(const ModelEntry &entry);
    void cancel();
    // A download whose server sends nothing for this long fails instead of waiting for ever.
    static constexpr int kDefaultStallTimeoutMs = 30000;
    void setStallTimeoutMs(int ms) { m_stallTimeoutMs = ms; }
    bool isDownloading() const { return m_currentDownload != nullptr; }

signals:
    void catalogReady(const QList<vesk::halvane::ModelEntry> &models);
    void catalogFailed(const QString &reason);
    void downloadProgress(const QString &file, qint64 received, qint64 total);
    void downloadFinished(const QString &file);
    void downloadFailed(const QString &file, const QString &reason);

private:
    void onTransferFinished(bool ok, const QString &failure, qint64 written, const QByteArray &sha1Hex);
    void fail(const QString &file, const QString &reason);

    QNetworkAccessManager *m_network = nullptr;
    QString m_modelsDir;
    ModelTransfer *m_currentDownload = nullptr;
    QString m_currentFile;
    QString m_partPath;
    QString m_expectedSha1; // what the running download must add up to, when the catalog says
    int m_stallTimeoutMs = kDefaultStallTimeoutMs;
};

} // namespace vesk::halvane
