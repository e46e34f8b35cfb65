#include "settings.h"

#include "texts.h"
#include "write_command.h"

#include <QDir>

namespace config {

WriteAccess WriteAccess::Default()
{
    return WriteAccess{meter::DefaultWriteAccess(), QString()};
}

WriteAccess WriteAccess::FromText(const QString &text, const QString &origin)
{
    if (text.trimmed().isEmpty())
        return Default();
    if (const std::optional<QByteArray> value = meter::ParseWriteAccess(text))
        return WriteAccess{*value, QString()};
    return WriteAccess{meter::DefaultWriteAccess(), texts::WriteAccessInvalid(origin, text)};
}

Settings Settings::Load(const QString &iniFileName)
{
    const IniFile ini(iniFileName);
    const QString data = inikey::kDataSection;
    Settings s;
    s.fileName = iniFileName;
    s.port = ini.ReadString(data, inikey::kPort, inikey::kPortDefault);
    s.user = ini.ReadString(data, inikey::kUser, QString());
    s.writeAccess = WriteAccess::FromText(
        ini.ReadString(data, inikey::kWriteAccess, QString()),
        QStringLiteral("in %1, [%2] %3").arg(QDir::toNativeSeparators(iniFileName), data, inikey::kWriteAccess));
    s.ports.Load(ini);
    return s;
}

} // namespace config
