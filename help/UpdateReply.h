#pragma once

#include <QByteArray>
#include <QString>

namespace vesk::halvane {

// What the update server's answer means for the running version. Pure: no network, so the
// checker, the tests and the fuzz harness read answers the same way.
struct UpdateReply
{
    enum class Outcome { UpdateAvailable, UpToDate, Failed };

    Outcome outcome = Outcome::Failed;
    QString version;
    QString pkgUrl;
    QString notes;
    QString reason; // a sentence for the user when the outcome is Failed

    // Reads a successful response body; a newer version counts only with an https package.
    static UpdateReply interpret(const QByteArray &body, const QString &currentVersion);
    // True when candidate is a higher dotted version than current ("1.10" > "1.9", "1.2" == "1.2.0").
    static bool isNewer(const QString &candidate, const QString &current);
    // Only an https address is offered to the desktop's URL handler.
    static bool isPackageAddress(const QString &url);
};

} // namespace vesk::halvane
