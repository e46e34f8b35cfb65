#include "record.h"

#include "os_user.h"

#include <QSysInfo>

#include <array>
#include <utility>

namespace record {

namespace {

constexpr std::array<std::pair<Outcome, const char *>, 5> kOutcomeKeys{{
    {Outcome::Unknown, "unbekannt"},
    {Outcome::Ok, "ok"},
    {Outcome::Failed, "fehler"},
    {Outcome::Refused, "abgelehnt"},
    {Outcome::Aborted, "abgebrochen"},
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
    c.user = OperatingSystemUser();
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
