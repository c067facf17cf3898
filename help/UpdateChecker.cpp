/*
 * Runs one update check per checkForUpdates call. Without a server the check fails from the event
 * loop. Otherwise it sends a GET with a user agent, a redirect rule and a transfer timeout, and
 * watches the reply's size as data arrives. When the reply finishes, its error or its body becomes
 * exactly one of updateAvailable, upToDate or checkFailed. UpdateReply interprets the body and
 * decides isNewer.
 */
#include "help/UpdateChecker.h"

#include "common/Endpoints.h"
#include "help/UpdateReply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace vesk::halvane {

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

bool UpdateChecker::isNewer(const QString &candidate, const QString &current)
{
    return UpdateReply::isNewer(candidate, current);
}

QString UpdateChecker::failureReason(QNetworkReply::NetworkError error, const QString &host, const QString &detail)
{
    // Errors where the server was never reached share one message about being online, and a TLS
    // handshake failure gets its own. Anything else falls to the generic text, including HTTP
    // error statuses the network layer reports.
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("We could not reach the update server %1. Check that this computer is online, "
                              "then try again. (%2)")
            .arg(host, detail);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("The update server %1 could not prove that it is the real one, so we did not "
                              "trust its answer. (%2)")
            .arg(host, detail);
    default:
        return QStringLiteral("The update server %1 could not answer the check. (%2)").arg(host, detail);
    }
}

void UpdateChecker::checkForUpdates(const QString &currentVersion)
{
    if (!endpoints::hasServer()) {
        // Queued so the signal comes after checkForUpdates returns, like a networked answer; a
        // receiver connected right after the call still gets it.
        QMetaObject::invokeMethod(
            this, [this] { emit checkFailed(QString::fromLatin1(kNoServerReason)); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(endpoints::updateCheckUrl());
    // For example, version "1.2.0" sends the user agent "VESK-Halvane/1.2.0".
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("VESK-Halvane/%1").arg(currentVersion));
    // A redirect from https to http fails the request with the network layer's error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Read at call time, so setTimeoutMs only affects checks started after it.
    request.setTransferTimeout(m_timeoutMs);
    QNetworkReply *reply = m_network->get(request);

    // Shared by both lambdas: readyRead sets it and finished reads it. The shared_ptr keeps it
    // alive as long as either lambda exists.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, tooLarge] {
        // Nothing reads the reply before it finishes, so bytesAvailable grows with the whole body;
        // 70000 bytes exceeds 65536 and aborts. The flag keeps abort() to a single call.
        if (!*tooLarge && reply->bytesAvailable() > kMaxReplyBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    const QString host = request.url().host();
    connect(reply, &QNetworkReply::finished, this, [this, reply, currentVersion, tooLarge, host] {
        // deleteLater, not delete: the reply is still inside its own finished emission.
        reply->deleteLater();
        // Checked first, because abort() finishes the reply with OperationCanceledError, which the
        // next test would report as a timeout.
        if (*tooLarge) {
            emit checkFailed(QStringLiteral("The update server's response was too large."));
            return;
        }
        // Nothing else cancels this request: a cancel is the transfer timeout.
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError) {
            emit checkFailed(QStringLiteral("The update server did not answer in time."));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            emit checkFailed(failureReason(reply->error(), host, reply->errorString()));
            return;
        }
        // Only an error-free reply gets here; it is judged against the version given to this call.
        const UpdateReply answer = UpdateReply::interpret(reply->readAll(), currentVersion);
        switch (answer.outcome) {
        case UpdateReply::Outcome::UpdateAvailable:
            emit updateAvailable(answer.version, answer.pkgUrl, answer.notes);
            break;
        case UpdateReply::Outcome::UpToDate:
            emit upToDate(currentVersion);
            break;
        case UpdateReply::Outcome::Failed:
            emit checkFailed(answer.reason);
            break;
        }
    });
}

} // namespace vesk::halvane
