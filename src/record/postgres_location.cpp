#include "postgres_location.h"

#include "record_texts.h"

#include <QUrl>

namespace record {

namespace {

const QLatin1String kScheme("postgresql://");

QString Decoded(QStringView part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

std::optional<PostgresLocation> Fail(const QString &location, const QString &why, QString *error)
{
    if (error)
        *error = texts::kBadPostgresLocation.arg(location, why);
    return std::nullopt;
}

} // namespace

bool IsPostgresLocation(const QString &location)
{
    return location.startsWith(kScheme, Qt::CaseInsensitive);
}

std::optional<PostgresLocation> ParsePostgresLocation(const QString &location, QString *error)
{
    if (!IsPostgresLocation(location))
        return Fail(location, texts::kPostgresNoScheme, error);
    const QStringView rest = QStringView(location).mid(kScheme.size());
    const qsizetype slash = rest.indexOf(u'/');
    const QStringView authority = slash < 0 ? rest : rest.left(slash);
    const qsizetype at = authority.lastIndexOf(u'@');
    const QStringView userInfo = at < 0 ? QStringView() : authority.left(at);
    if (userInfo.contains(u':')) {
        // Said without the location, which holds the password.
        if (error)
            *error = texts::kPostgresPasswordInLocation;
        return std::nullopt;
    }
    if (rest.contains(u'?') || rest.contains(u'#'))
        return Fail(location, texts::kPostgresParameters, error);

    PostgresLocation parts;
    parts.user = Decoded(userInfo);
    if (parts.user.isEmpty())
        return Fail(location, texts::kPostgresNoUser, error);

    QStringView hostPort = authority.mid(at + 1);
    QStringView portText;
    bool hasPort = false;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0 || (close + 1 < hostPort.size() && hostPort[close + 1] != u':'))
            return Fail(location, texts::kPostgresBadHost.arg(hostPort.toString()), error);
        hasPort = close + 1 < hostPort.size();
        portText = hostPort.mid(close + 2);
        parts.host = hostPort.mid(1, close - 1).toString();
    } else {
        const qsizetype colon = hostPort.indexOf(u':');
        hasPort = colon >= 0;
        portText = hasPort ? hostPort.mid(colon + 1) : QStringView();
        parts.host = Decoded(hasPort ? hostPort.left(colon) : hostPort);
    }
    if (parts.host.contains(u'/') && !parts.host.startsWith(u'/'))
        return Fail(location, texts::kPostgresBadHost.arg(parts.host), error);
    if (hasPort) {
        bool number = false;
        const int port = portText.toInt(&number);
        const bool digitsOnly = std::all_of(portText.begin(), portText.end(), [](QChar c) { return c.isDigit(); });
        if (!number || !digitsOnly || port < 1 || port > 65535)
            return Fail(location, texts::kPostgresBadPort.arg(portText.toString()), error);
        parts.port = port;
    }

    const QStringView path = slash < 0 ? QStringView() : rest.mid(slash + 1);
    if (path.contains(u'/'))
        return Fail(location, texts::kPostgresBadDatabase.arg(path.toString()), error);
    parts.database = Decoded(path);
    if (parts.database.isEmpty())
        return Fail(location, texts::kPostgresNoDatabase, error);
    return parts;
}

} // namespace record
