/*
 * Works out the server base from the compiled-in kBase and an optional environment override, then
 * builds the update and catalog URLs from it. The environment is read again at each call, so a
 * changed override takes effect without a restart.
 */
#include "common/Endpoints.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>

namespace vesk::halvane::endpoints {

// Defined in this order in one source file, so each is built from the one before.
const QString kBase = QStringLiteral("https://updates.vesk-halvane.invalid/halvane");
const QString kUpdateCheck = kBase + QStringLiteral("/updates.php");
const QString kModelCatalog = kBase + QStringLiteral("/models.json");

// An empty or all-whitespace value is not counted as rejected. It simply yields kBase.
QString baseFor(const QString &overrideValue, bool *rejected)
{
    if (rejected)
        *rejected = false;
    const QString value = overrideValue.trimmed();
    if (value.isEmpty())
        return kBase;
    const QUrl url(value, QUrl::StrictMode);
    // The value is refused if it is not a strict https URL with a host, or if it carries a query
    // or fragment, because paths are appended to the base.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || url.hasQuery()
        || url.hasFragment()) {
        if (rejected)
            *rejected = true;
        return kBase;
    }
    QString base = value;
    // All trailing slashes are removed, so appending "/updates.php" never gives a double slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString serverBase()
{
    const QString value = qEnvironmentVariable(kServerVariable);
    bool rejected = false;
    const QString base = baseFor(value, &rejected);
    // The static mutex and last refused value are shared by every thread. A warning is logged only
    // when the refused value differs from the previous one, so switching between two bad values
    // warns each time.
    if (rejected) {
        // The variable is read at every check; say it once, not at every check.
        static QMutex mutex;
        static QString lastRefused;
        QMutexLocker lock(&mutex);
        if (lastRefused != value) {
            lastRefused = value;
            qWarning().noquote() << "Endpoints: We ignored" << kServerVariable << "because it is not an https address:"
                                 << value;
        }
    }
    return base;
}

bool hasServer()
{
    const QString host = serverHost();
    // A host ending in ".invalid", or equal to "invalid", counts as no server, like an empty host
    // from an unparsable base.
    return !host.isEmpty() && !host.endsWith(QLatin1String(".invalid")) && host != QLatin1String("invalid");
}

QString serverHost()
{
    return QUrl(serverBase()).host();
}

QUrl updateCheckUrl()
{
    // The URL is built from serverBase() at each call, so the override applies.
    return QUrl(serverBase() + QStringLiteral("/updates.php"));
}

QUrl modelCatalogUrl()
{
    return QUrl(serverBase() + QStringLiteral("/models.json"));
}

} // namespace vesk::halvane::endpoints
