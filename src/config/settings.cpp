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
    const QString record = inikey::kRecordSection;
    s.recordLocation = ini.ReadString(record, inikey::kRecordDatabase, QString()).trimmed();
    // Anything but an explicit 0 keeps the safe side: recorded, required.
    s.recordRequired = ini.ReadString(record, inikey::kRecordRequired, QString()).trimmed() != QLatin1String("0");
    s.recordReads = ini.ReadString(record, inikey::kRecordReads, QString()).trimmed() != QLatin1String("0");
    return s;
}

} // namespace config
