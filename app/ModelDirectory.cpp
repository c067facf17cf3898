#include "app/ModelDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vesk::halvane {

QString resolveDefaultModelDir()
{
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("VESK_HALVANE_MODELS"));
    if (!fromEnvironment.isEmpty() && QFileInfo::exists(fromEnvironment))
        return fromEnvironment;

    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        appDir + QStringLiteral("/../../../models"),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/models"),
        appDir + QStringLiteral("/../Resources/models"),
        appDir + QStringLiteral("/models"),
        appDir + QStringLiteral("/../models"),
        QStringLiteral(VESK_SOURCE_DIR "/models"),
    };
    for (const QString &candidate : candidates) {
        const QString canonical = QDir(candidate).canonicalPath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir())
            return canonical;
    }
    return QDir::homePath();
}

} // namespace vesk::halvane
