#include "config_location.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace config {

QString XdgIniFileName(const QString &xdgConfigHome, const QString &home)
{
    const QString base = !xdgConfigHome.isEmpty() && QDir::isAbsolutePath(xdgConfigHome)
        ? xdgConfigHome
        : QDir(home).filePath(QStringLiteral(".config"));
    return QDir::cleanPath(base + QStringLiteral("/qzrmbus/qzrmbus.ini"));
}

bool CreateIniFolder(const QString &fileName)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    // The missing folders, outermost first.
    QStringList missing;
    for (QString path = folder; !QFileInfo::exists(path); path = QFileInfo(path).absolutePath()) {
        missing.prepend(path);
        if (QDir(path).isRoot())
            break;
    }
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString &path : missing)
        if (!QDir().mkdir(path, owner))
            return false;
    return QFileInfo(folder).isDir();
}

} // namespace config
