#include "postgres_location.h"

#include "record_texts.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace record {

namespace {

// Both schemes libpq takes.
const QLatin1String kSchemes[] = {QLatin1String("postgresql://"), QLatin1String("postgres://")};

qsizetype SchemeLength(QStringView location)
{
    for (const QLatin1String scheme : kSchemes)
        if (location.startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    return 0;
}

// Where the user part ends: at the last '@', since a password may hold '/'
// or '@' unencoded; -1 without one.
qsizetype UserEnd(QStringView rest)
{
    return rest.lastIndexOf(u'@');
}

QString Decoded(QStringView part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

std::optional<PostgresLocation> Fail(const QString &location, const QString &why, QString *error)
{
    if (error)
        *error = texts::kBadPostgresLocation.arg(ShownLocation(location), why);
    return std::nullopt;
}

} // namespace

bool IsPostgresLocation(const QString &location)
{
    return SchemeLength(location) > 0;
}

QString ShownLocation(const QString &location)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QRegularExpressionMatch m = scheme.match(location);
    if (!m.hasMatch())
        return QDir::toNativeSeparators(location);
    const QStringView rest = QStringView(location).mid(m.capturedLength());
    const qsizetype at = UserEnd(rest);
    if (at < 0)
        return location;
    return m.captured() + QStringLiteral("…") + rest.mid(at).toString();
}

std::optional<PostgresLocation> ParsePostgresLocation(const QString &location, QString *error)
{
    if (!IsPostgresLocation(location))
        return Fail(location, texts::kPostgresNoScheme, error);
    const QStringView whole = QStringView(location).mid(SchemeLength(location));
    const qsizetype at = UserEnd(whole);
    const QStringView userInfo = at < 0 ? QStringView() : whole.left(at);
    // From here on the part behind the user: host, port and path.
    const QStringView rest = whole.mid(at + 1);
    const qsizetype slash = rest.indexOf(u'/');
    const QStringView authority = slash < 0 ? rest : rest.left(slash);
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

    QStringView hostPort = authority;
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
