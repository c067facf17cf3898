#include "app/InstanceLockPath.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace vesk::halvane {

namespace {
const QString kLockFileName = QStringLiteral("vesk-halvane.lock");
}

QString instanceLockPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        // Qt found no runtime folder it could trust (a foreign owner, say): one of our own.
        folder = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("vesk-halvane-%1").arg(::getuid()));
        if (QDir().mkpath(folder))
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return QDir(folder).absoluteFilePath(kLockFileName);
}

} // namespace vesk::halvane
