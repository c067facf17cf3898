/*
 * Turns the update server's JSON answer into an UpdateReply. interpret parses the body and copies
 * the version, package address and notes. It then sets the outcome from isNewer and
 * isPackageAddress. isNewer compares the two versions as lists of integers built by
 * versionNumbers. The outcome stays Failed, with a sentence in reason, when the body is not a JSON
 * object or names no version.
 */
#include "help/UpdateReply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <QVector>

namespace vesk::halvane {

namespace {

// Each dotted part gives the integer of its leading digits, or 0 when it has none or they overflow
// an int: "1.10rc.x" gives [1, 10, 0]. Empty parts are kept as 0 so positions still line up:
// "1..2" gives [1, 0, 2], and "" gives [0].
QVector<int> versionNumbers(const QString &version)
{
    QVector<int> numbers;
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    numbers.reserve(parts.size());
    for (const QString &part : parts) {
        qsizetype digits = 0;
        while (digits < part.size() && part.at(digits) >= QLatin1Char('0') && part.at(digits) <= QLatin1Char('9'))
            ++digits;
        bool ok = false;
        const int value = part.left(digits).toInt(&ok, 10);
        numbers.append(ok ? value : 0);
    }
    return numbers;
}

} // namespace

bool UpdateReply::isNewer(const QString &candidate, const QString &current)
{
    const QVector<int> a = versionNumbers(candidate);
    const QVector<int> b = versionNumbers(current);
    // The shorter list is padded with zeros. So "1.2" against "1.2.0" compares [1, 2, 0] with [1,
    // 2, 0]: equal, not newer. "1.10" against "1.9" stops at 10 > 9: newer.
    const qsizetype n = qMax(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = i < a.size() ? a.at(i) : 0;
        const int y = i < b.size() ? b.at(i) : 0;
        if (x != y)
            return x > y;
    }
    // Equal versions are not newer, so the same release never counts as an update.
    return false;
}

bool UpdateReply::isPackageAddress(const QString &url)
{
    // An empty or malformed string fails isValid or has no "https" scheme, so it is never offered.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

UpdateReply UpdateReply::interpret(const QByteArray &body, const QString &currentVersion)
{
    UpdateReply reply;
    // A body that is not JSON gives a null document, which fails isObject like an array or scalar
    // does.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) {
        reply.reason = QStringLiteral("We received an unexpected response from the update server.");
        return reply;
    }
    const QJsonObject object = doc.object();
    // toString gives an empty string for a missing or non-string value, so a numeric "version"
    // counts as no version.
    reply.version = object.value(QLatin1String("version")).toString();
    reply.pkgUrl = object.value(QLatin1String("pkg_url")).toString();
    reply.notes = object.value(QLatin1String("notes")).toString();
    if (reply.version.isEmpty()) {
        reply.reason = QStringLiteral("The update server did not report a version.");
        return reply;
    }
    // A newer version without a package we may open is no update for the user.
    reply.outcome = isNewer(reply.version, currentVersion) && isPackageAddress(reply.pkgUrl) ? Outcome::UpdateAvailable
                                                                                            : Outcome::UpToDate;
    return reply;
}

} // namespace vesk::halvane
