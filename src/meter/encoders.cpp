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

// One two-character piece of a date or time: refused when it does not read
// as a number (two blanks never do); otherwise its value must lie in [lo, hi].
bool ReadPart(QStringView piece, int lo, int hi, int &value)
{
    const NumberReading r = ReadNumber(piece);
    if (!r.ok || r.value < lo || r.value > hi)
        return false;
    value = int(r.value);
    return true;
}

// Days of a month of the two-digit year yy, which stands for 20yy: every
// fourth year is a leap year in 2000-2099 (2000 included).
int DaysInMonth(int month, int year)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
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

QByteArray EncodeDateTime(QStringView text)
{
    // Positions 1-2 day, 4-5 month, 7-8 year; with 14 characters also 10-11
    // hour and 13-14 minute. Out-of-range pieces come out short and fail.
    DateTimeParts t;
    if (!ReadPart(text.mid(0, 2), 1, 31, t.day) || !ReadPart(text.mid(3, 2), 1, 12, t.month)
        || !ReadPart(text.mid(6, 2), 0, 99, t.year))
        return {};
    // A date the calendar does not have (31.02., 29.02. outside a leap year)
    // would be taken by the meter as it stands.
    if (t.day > DaysInMonth(t.month, t.year))
        return {};
    if (text.size() != 14)
        return PackTypeG(t);
    if (!ReadPart(text.mid(9, 2), 0, 23, t.hour) || !ReadPart(text.mid(12, 2), 0, 59, t.minute))
        return {};
    return PackTypeF(t);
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
