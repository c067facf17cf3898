#include "speech/ModelManager.h"

#include "help/Endpoints.h"
#include "speech/ModelCatalog.h"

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
#include <unistd.h>

namespace vesk::halvane {

namespace {

// A catalog is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxCatalogBytes = 4 * 1024 * 1024;
constexpr qint64 kReadBufferBytes = 16 * 1024 * 1024;

QNetworkRequest requestFor(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

} // namespace

ModelManager::ModelManager(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<QList<ModelEntry>>();
}

ModelManager::~ModelManager()
{
    // Leaving with a download running: no signal any more, but no ".part" left either.
    if (m_currentDownload) {
        m_currentDownload->disconnect(this);
        m_currentDownload->abort();
        if (m_partFile) {
            m_partFile->close();
            m_partFile->remove();
        }
    }
}

void ModelManager::setModelsDir(const QString &dir)
{
    m_modelsDir = dir;
}

bool ModelManager::isInstalled(const QString &file) const
{
    if (m_modelsDir.isEmpty())
        return false;
    return QFileInfo::exists(m_modelsDir + QLatin1Char('/') + file);
}

void ModelManager::fetchCatalog()
{
    QNetworkReply *reply = m_network->get(requestFor(endpoints::modelCatalogUrl()));
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, tooLarge] {
        if (!*tooLarge && reply->bytesAvailable() > kMaxCatalogBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tooLarge] {
        reply->deleteLater();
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
    if (m_modelsDir.isEmpty() || !QDir().mkpath(m_modelsDir)) {
        fail(entry.file, QStringLiteral("We could not access the models folder."));
        return;
    }
    m_partFile = new QFile(m_modelsDir + QLatin1Char('/') + entry.file + QStringLiteral(".part"), this);
    if (!m_partFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << QStringLiteral("ModelManager: We could not create %1: %2")
                                    .arg(m_partFile->fileName(), m_partFile->errorString());
        delete m_partFile;
        m_partFile = nullptr;
        fail(entry.file, QStringLiteral("We could not create the download file."));
        return;
    }

    m_currentFile = entry.file;
    m_expectedSha1 = entry.sha1.toLower();
    m_hash.reset();
    m_written = 0;
    m_localFailure.clear();
    qInfo().noquote() << "ModelManager: We are downloading" << entry.file << "from" << entry.url;
    QNetworkRequest request = requestFor(QUrl(entry.url));
    request.setTransferTimeout(m_stallTimeoutMs);
    m_cancelled = false;
    m_currentDownload = m_network->get(request);
    // When the disk is slower than the network, the network waits: memory stays flat.
    m_currentDownload->setReadBufferSize(kReadBufferBytes);
    connect(m_currentDownload, &QNetworkReply::readyRead, this, &ModelManager::onDownloadReadyRead);
    connect(m_currentDownload, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit downloadProgress(m_currentFile, received, total); });
    connect(m_currentDownload, &QNetworkReply::finished, this, &ModelManager::onDownloadFinished);
}

bool ModelManager::drainReply()
{
    // Straight from the reply's buffer to the disk, a bounded chunk at a time.
    char buffer[64 * 1024];
    while (m_currentDownload->bytesAvailable() > 0) {
        const qint64 n = m_currentDownload->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (!m_expectedSha1.isEmpty()) // hashing costs a third of a fast local transfer
            m_hash.addData(QByteArrayView(buffer, n));
        if (m_partFile->write(buffer, n) != n) {
            m_localFailure = QStringLiteral("We could not write the downloaded file: %1").arg(m_partFile->errorString());
            return false;
        }
        m_written += n;
    }
    return true;
}

void ModelManager::onDownloadReadyRead()
{
    if (!m_localFailure.isEmpty())
        return;
    if (!drainReply())
        m_currentDownload->abort(); // finished follows and reports the write failure
}

void ModelManager::onDownloadFinished()
{
    QNetworkReply *reply = m_currentDownload;
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (m_localFailure.isEmpty() && error == QNetworkReply::NoError)
        drainReply();

    // Every byte on the disk before the rename: a power cut must not leave a hollow model.
    bool flushed = m_partFile->flush();
    if (flushed && ::fsync(m_partFile->handle()) != 0)
        flushed = false;
    if (!flushed && m_localFailure.isEmpty())
        m_localFailure = QStringLiteral("We could not write the downloaded file: %1").arg(m_partFile->errorString());
    const QString partPath = m_partFile->fileName();
    m_partFile->close();
    delete m_partFile;
    m_partFile = nullptr;
    reply->deleteLater();
    m_currentDownload = nullptr;
    const QString file = m_currentFile;
    m_currentFile.clear();

    QString reason = m_localFailure;
    const bool timedOut = !m_cancelled
                          && (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError);
    if (reason.isEmpty() && timedOut)
        reason = QStringLiteral("The server stopped sending the model for %1 s.").arg(m_stallTimeoutMs / 1000.0);
    if (reason.isEmpty() && error != QNetworkReply::NoError)
        reason = errorText;
    if (reason.isEmpty() && announced.isValid() && m_written < announced.toLongLong())
        reason = QStringLiteral("The download ended after %1 of %2 bytes.").arg(m_written).arg(announced.toLongLong());
    if (reason.isEmpty() && !m_expectedSha1.isEmpty()
        && QString::fromLatin1(m_hash.result().toHex()) != m_expectedSha1)
        reason = QStringLiteral("The downloaded file does not match the catalog's checksum.");
    if (!reason.isEmpty()) {
        QFile::remove(partPath);
        fail(file, reason);
        return;
    }

    // Rename over the old model in one step: at every moment one whole model is in place.
    const QString finalPath = m_modelsDir + QLatin1Char('/') + file;
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        qWarning().noquote() << QStringLiteral("ModelManager: We could not rename %1 to %2: %3")
                                    .arg(partPath, finalPath, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(partPath);
        fail(file, QStringLiteral("We could not finalize the downloaded file."));
        return;
    }
    qInfo().noquote() << "ModelManager: We installed" << file << "with" << m_written << "bytes";
    emit downloadFinished(file);
}

void ModelManager::cancel()
{
    if (m_currentDownload) {
        m_cancelled = true;
        m_currentDownload->abort();
    }
}

} // namespace vesk::halvane
