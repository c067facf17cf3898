/*
 * Chooses the folders where speech models are stored and loaded. The "VESK_HALVANE_MODELS"
 * environment variable overrides both choices when it names something that exists. Without it,
 * downloads go to the per-user models folder, and the load dialog starts in the first existing
 * folder from a fixed list of candidates, falling back to the home folder.
 */
#include "app/ModelDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vesk::halvane {

QString userModelDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/models");
}

QString resolveDownloadModelDir()
{
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("VESK_HALVANE_MODELS"));
    // An empty or nonexistent path in the variable is ignored; a path to a file sends downloads to
    // that file's folder.
    if (!fromEnvironment.isEmpty() && QFileInfo::exists(fromEnvironment)) {
        const QFileInfo info(fromEnvironment);
        return info.isDir() ? fromEnvironment : info.absolutePath();
    }
    const QString dir = userModelDir();
    // A folder that cannot be made is still named: the download then says it cannot write there.
    QDir().mkpath(dir);
    return dir;
}

QString resolveDefaultModelDir()
{
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("VESK_HALVANE_MODELS"));
    // Unlike the download folder, a named file is returned here as it stands.
    if (!fromEnvironment.isEmpty() && QFileInfo::exists(fromEnvironment))
        return fromEnvironment;

    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        appDir + QStringLiteral("/../../../models"),
        userModelDir(),
        appDir + QStringLiteral("/../Resources/models"),
        appDir + QStringLiteral("/models"),
        appDir + QStringLiteral("/../models"),
        QStringLiteral(VESK_SOURCE_DIR "/models"),
    };
    // The first candidate that exists wins. canonicalPath is empty for a missing path, so absent
    // candidates drop out.
    for (const QString &candidate : candidates) {
        const QString canonical = QDir(candidate).canonicalPath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir())
            return canonical;
    }
    return QDir::homePath();
}

} // namespace vesk::halvane
