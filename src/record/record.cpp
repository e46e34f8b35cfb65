#include "record.h"

#include <QDir>
#include <QSysInfo>

#include <array>
#include <utility>

namespace record {

namespace {

constexpr std::array<std::pair<Outcome, const char *>, 4> kOutcomeKeys{{
    {Outcome::Unknown, "unbekannt"},
    {Outcome::Ok, "ok"},
    {Outcome::Failed, "fehler"},
    {Outcome::Refused, "abgelehnt"},
}};

} // namespace

QString OutcomeKey(Outcome outcome)
{
    for (const auto &[o, key] : kOutcomeKeys)
        if (o == outcome)
            return QString::fromLatin1(key);
    return QString::fromLatin1(kOutcomeKeys.front().second);
}

std::optional<Outcome> OutcomeFromKey(const QString &key)
{
    for (const auto &[o, k] : kOutcomeKeys)
        if (key.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
            return o;
    return std::nullopt;
}

Context ThisStation()
{
    Context c;
    c.station = QSysInfo::machineHostName();
    // USER or LOGNAME on Linux and macOS, USERNAME on Windows; else the
    // name of the home folder, which is the user's own on every system.
    for (const char *name : {"USER", "LOGNAME", "USERNAME"})
        if (c.user = qEnvironmentVariable(name); !c.user.isEmpty())
            return c;
    c.user = QDir::home().dirName();
    return c;
}

QString HexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString TimeText(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime TimeFromText(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t.isValid() ? t.toUTC() : t;
}

} // namespace record
