/*
 * Gets the catalog through Qt's network stack and model files through a ModelTransfer, with at
 * most one transfer running at a time. downloadModel checks the entry, stores the file name, its
 * .part path and the expected checksum in members, and starts the transfer. onTransferFinished
 * reads those members back, clears them, checks the checksum and renames the .part over the model.
 * A non-null m_currentDownload is the sign that a download is running, and cancel and the
 * destructor act only through it.
 */
#include "speech/ModelManager.h"

#include "common/Endpoints.h"
#include "speech/ModelCatalog.h"
#include "speech/ModelTransfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vesk::halvane {

namespace {

// A catalog is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxCatalogBytes = 4 * 1024 * 1024;

QNetworkRequest requestFor(const QUrl &url)
{
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

} // namespace

ModelManager::ModelManager(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // Registered so the list can travel through queued signal connections.
    qRegisterMetaType<QList<ModelEntry>>();
}

ModelManager::~ModelManager()
{
    // Leaving with a download running: no signal any more, but no ".part" left either.
    if (m_currentDownload) {
        delete m_currentDownload; // stops the transfer and waits for its thread
        QFile::remove(m_partPath);
    }
}

void ModelManager::setModelsDir(const QString &dir)
{
    m_modelsDir = dir;
}

bool ModelManager::isInstalled(const QString &file) const
{
    // Without a folder nothing counts as installed. With one, any file of that name counts,
    // whatever its content.
    if (m_modelsDir.isEmpty())
        return false;
    return QFileInfo::exists(m_modelsDir + QLatin1Char('/') + file);
}

void ModelManager::fetchCatalog()
{
    QNetworkReply *reply = m_network->get(requestFor(endpoints::modelCatalogUrl()));
    // Shared by both handlers, so the finished handler can tell that an abort came from the size
    // limit.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, tooLarge] {
        // Nothing reads the reply before it finishes, so bytesAvailable is everything received so
        // far. Past 4 MiB the reply is aborted, once.
        if (!*tooLarge && reply->bytesAvailable() > kMaxCatalogBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tooLarge] {
        reply->deleteLater();
        // Tested before the error, because the abort itself leaves an error on the reply, and the
        // size is the reason to report.
        if (*tooLarge) {
            qWarning() << "ModelManager: We refused a model catalog larger than" << kMaxCatalogBytes << "bytes";
            emit catalogFailed(QStringLiteral("The model catalog response was too large."));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            qWarning().noquote() << "ModelManager: We could not load the model catalog:" << reply->errorString();
            emit catalogFailed(reply->errorString());
            return;
        }
        QList<ModelEntry> entries;
        if (!ModelCatalog::parse(reply->readAll(), &entries)) {
            qWarning() << "ModelManager: We received a model catalog that is not a JSON object";
            emit catalogFailed(QStringLiteral("The model catalog response was not valid JSON."));
            return;
        }
        // Installed state is looked up in the models folder as it is when the catalog arrives.
        for (ModelEntry &entry : entries)
            entry.installed = isInstalled(entry.file);
        qInfo() << "ModelManager: We loaded the model catalog with" << entries.size() << "models";
        emit catalogReady(entries);
    });
}

void ModelManager::fail(const QString &file, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("ModelManager: We could not download %1: %2").arg(file, reason);
    emit downloadFailed(file, reason);
}

void ModelManager::downloadModel(const ModelEntry &entry)
{
    if (m_currentDownload) {
        fail(entry.file, QStringLiteral("Another download is already in progress."));
        return;
    }
    // Checked before anything touches the disk or the network.
    if (!ModelCatalog::isSafeFileName(entry.file)) {
        fail(entry.file, QStringLiteral("The model's file name would place it outside the models folder."));
        return;
    }
    if (!ModelCatalog::isDownloadAddress(entry.url)) {
        fail(entry.file, QStringLiteral("The model's download address is not a secure https address."));
        return;
    }
    // mkpath also succeeds when the folder already exists.
    if (m_modelsDir.isEmpty() || !QDir().mkpath(m_modelsDir)) {
        fail(entry.file, QStringLiteral("We could not access the models folder."));
        return;
    }
    m_currentFile = entry.file;
    m_partPath = m_modelsDir + QLatin1Char('/') + entry.file + QStringLiteral(".part");
    // Lowered to match the lower-case hex that toHex gives the transfer's digest.
    m_expectedSha1 = entry.sha1.toLower();
    auto *transfer = new ModelTransfer(QUrl(entry.url), m_partPath, this);
    transfer->setStallTimeoutMs(m_stallTimeoutMs);
    transfer->setHashing(!m_expectedSha1.isEmpty()); // hashing costs a third of a fast transfer
    connect(transfer, &ModelTransfer::progress, this,
            [this](qint64 received, qint64 total) { emit downloadProgress(m_currentFile, received, total); });
    connect(transfer, &ModelTransfer::finished, this, [this](const ModelTransfer::Outcome &outcome) {
        onTransferFinished(outcome.ok, outcome.reason, outcome.written, outcome.sha1Hex);
    });
    QString error;
    // On failure the transfer is deleted at once and m_currentDownload stays null, so later
    // downloads are not refused.
    if (!transfer->start(&error)) {
        qWarning().noquote() << QStringLiteral("ModelManager: We could not create %1: %2").arg(m_partPath, error);
        delete transfer;
        m_currentFile.clear();
        fail(entry.file, QStringLiteral("We could not create the download file."));
        return;
    }
    m_currentDownload = transfer;
    qInfo().noquote() << "ModelManager: We are downloading" << entry.file << "from" << entry.url;
}

void ModelManager::onTransferFinished(bool ok, const QString &failure, qint64 written, const QByteArray &sha1Hex)
{
    // deleteLater is used because this runs inside the transfer's own finished signal. The members
    // are cleared before any signal goes out, so a slot on downloadFailed or downloadFinished can
    // start the next download.
    m_currentDownload->deleteLater();
    m_currentDownload = nullptr;
    const QString file = m_currentFile;
    const QString partPath = m_partPath;
    m_currentFile.clear();
    m_partPath.clear();

    QString reason = failure;
    // The checksum is compared only when the transfer succeeded and the catalog gave one. A
    // mismatch turns success into failure, and the .part is then removed like any other failure's.
    if (ok && !m_expectedSha1.isEmpty() && QString::fromLatin1(sha1Hex) != m_expectedSha1)
        reason = QStringLiteral("The downloaded file does not match the catalog's checksum.");
    if (!reason.isEmpty()) {
        QFile::remove(partPath);
        fail(file, reason);
        return;
    }

    // Rename over the old model in one step: at every moment one whole model is in place.
    const QString finalPath = m_modelsDir + QLatin1Char('/') + file;
    // If the rename fails, the old model of that name is untouched and the .part is removed.
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        qWarning().noquote() << QStringLiteral("ModelManager: We could not rename %1 to %2: %3")
                                    .arg(partPath, finalPath, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(partPath);
        fail(file, QStringLiteral("We could not finalize the downloaded file."));
        return;
    }
    qInfo().noquote() << "ModelManager: We installed" << file << "with" << written << "bytes";
    emit downloadFinished(file);
}

void ModelManager::cancel()
{
    // Does nothing when no download is running.
    if (m_currentDownload)
        m_currentDownload->cancel();
}

} // namespace vesk::halvane
