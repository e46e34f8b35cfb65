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

QString SeriesIdText(quint32 id)
{
    return QStringLiteral("%1").arg(id, 8, 10, QLatin1Char('0'));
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
    // Written straight into the text: a listing turns millions of bytes.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text(bytes.isEmpty() ? 0 : bytes.size() * 3 - 1, Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            *out++ = u' ';
        const auto b = uchar(bytes[i]);
        *out++ = QLatin1Char(kDigits[b >> 4]);
        *out++ = QLatin1Char(kDigits[b & 0xF]);
    }
    return text;
}

namespace {

// "2026-12-18T06:30:00.123Z", the form every stored time has, without
// going through Qt's general date formats, which cost a listing of many
// entries more than the rest of its work.
constexpr qsizetype kTimeTextLength = 24;

void PutDigits(QChar *&out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        out[i] = QLatin1Char(char('0' + value % 10));
    out += digits;
}

std::optional<int> Digits(QStringView text, qsizetype at, int digits)
{
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

QString TimeText(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    const QDateTime utc = time.timeSpec() == Qt::UTC ? time : time.toUTC();
    const QDate date = utc.date();
    if (date.year() < 0 || date.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    const QTime clock = utc.time();
    QString text(kTimeTextLength, Qt::Uninitialized);
    QChar *out = text.data();
    const auto put = [&out](int value, int digits, char16_t after) {
        PutDigits(out, value, digits);
        if (after)
            *out++ = QChar(after);
    };
    put(date.year(), 4, u'-');
    put(date.month(), 2, u'-');
    put(date.day(), 2, u'T');
    put(clock.hour(), 2, u':');
    put(clock.minute(), 2, u':');
    put(clock.second(), 2, u'.');
    put(clock.msec(), 3, u'Z');
    return text;
}

QDateTime TimeFromText(const QString &text)
{
    // The stored form first; anything else (older entries, an offset) through Qt.
    const QStringView t(text);
    if (t.size() == kTimeTextLength && t[4] == u'-' && t[7] == u'-' && t[10] == u'T' && t[13] == u':'
        && t[16] == u':' && t[19] == u'.' && t[23] == u'Z') {
        const auto year = Digits(t, 0, 4), month = Digits(t, 5, 2), day = Digits(t, 8, 2), hour = Digits(t, 11, 2),
                   minute = Digits(t, 14, 2), second = Digits(t, 17, 2), msec = Digits(t, 20, 3);
        if (year && month && day && hour && minute && second && msec) {
            const QDate date(*year, *month, *day);
            const QTime clock(*hour, *minute, *second, *msec);
            if (date.isValid() && clock.isValid())
                return QDateTime(date, clock, Qt::UTC);
        }
    }
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    return parsed.isValid() ? parsed.toUTC() : parsed;
}

} // namespace record
