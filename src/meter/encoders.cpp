#include "encoders.h"

#include "mbus_types.h"

#include <limits>

namespace meter {

namespace {

constexpr QChar kBlank = u' ';

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QString WithoutBlanks(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c != kBlank)
            out.append(c);
    return out;
}

int HexNibble(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return 0;
}

// One two-character piece of a date or time: nullopt when it does not read
// as a number (two blanks never do).
std::optional<int> ReadPart(QStringView piece)
{
    const NumberReading r = ReadNumber(piece);
    return r.ok ? std::optional<int>(int(r.value)) : std::nullopt;
}

// Day, month and year from the first eight characters.
std::optional<DateTimeParts> ReadDatePieces(QStringView text)
{
    const std::optional<int> day = ReadPart(text.mid(0, 2)), month = ReadPart(text.mid(3, 2)),
                             year = ReadPart(text.mid(6, 2));
    if (!day || !month || !year)
        return std::nullopt;
    DateTimeParts t;
    t.day = *day;
    t.month = *month;
    t.year = *year;
    return t;
}

} // namespace

NumberReading ReadNumber(QStringView text)
{
    NumberReading r;
    qsizetype i = 0;
    while (i < text.size() && text[i] == kBlank)
        ++i;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    for (; i < text.size() && IsAsciiDigit(text[i]); ++i) {
        const int d = text[i].unicode() - u'0';
        r.value = r.value > (kMax - d) / 10 ? kMax : r.value * 10 + d;
        ++r.digits;
    }
    r.ok = r.digits > 0 && i == text.size();
    return r;
}

bool IsBlank(QStringView text)
{
    for (QChar c : text)
        if (c != kBlank)
            return false;
    return true;
}

std::optional<DateTimeParts> ReadDateText(QStringView text)
{
    return text.size() == 8 ? ReadDatePieces(text) : std::nullopt;
}

std::optional<DateTimeParts> ReadDateTimeText(QStringView text)
{
    if (text.size() != 14)
        return std::nullopt;
    std::optional<DateTimeParts> t = ReadDatePieces(text);
    const std::optional<int> hour = ReadPart(text.mid(9, 2)), minute = ReadPart(text.mid(12, 2));
    if (!t || !hour || !minute)
        return std::nullopt;
    t->hour = *hour;
    t->minute = *minute;
    return t;
}

uint16_t EncodeManufacturer(const QString &text)
{
    return PackManufacturer(text);
}

int64_t EncodeEnergy(QStringView text)
{
    QString s = WithoutBlanks(text);
    qsizetype point = s.indexOf(u'.');
    if (point < 0) {
        // No decimals given: whole kWh.
        point = s.size();
        s.append(u'.');
    }
    while (s.size() - point - 1 < 3)
        s.append(u'0');
    s.remove(point, 1);
    return ReadNumber(s).value;
}

QByteArray EncodeId(QStringView text)
{
    QString s = WithoutBlanks(text);
    if (s.size() < 8)
        s.prepend(QString(8 - s.size(), u'0'));
    QByteArray bytes;
    for (int pair = 3; pair >= 0; --pair)
        bytes.append(char(uint8_t(HexNibble(s[2 * pair]) << 4 | HexNibble(s[2 * pair + 1]))));
    return bytes;
}

} // namespace meter
