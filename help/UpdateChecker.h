#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace vesk::halvane {

// Asks the maker's server whether a newer release exists and answers with exactly one of
// three signals per check. Each call has its own request and its own answer; deleting the
// checker drops unfinished requests without a signal.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    // An answer larger than this is no update answer; the request is aborted.
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;

    // A server that stops sending for this long has failed the check: a check that never
    // answers would keep its checker for the rest of the session.
    static constexpr int kDefaultTimeoutMs = 15000;

    explicit UpdateChecker(QObject *parent = nullptr);

    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Without an update server (see endpoints::hasServer) nobody is asked: the check
    // fails with kNoServerReason, from the event loop like any other answer.
    void checkForUpdates(const QString &currentVersion);
    static bool isNewer(const QString &candidate, const QString &current);

    static constexpr const char *kNoServerReason = "This copy of VESK-Halvane has no update server to ask.";

    // A failed request in words a user can act on, with the network layer's own text after
    // it for whoever helps them.
    static QString failureReason(QNetworkReply::NetworkError error, const QString &host, const QString &detail);

signals:
    void updateAvailable(const QString &version, const QString &pkgUrl, const QString &notes);
    void upToDate(const QString &currentVersion);
    void checkFailed(const QString &reason);

private:
    int m_timeoutMs = kDefaultTimeoutMs;
    QNetworkAccessManager *m_network = nullptr;
};

} // namespace vesk::halvane
