/*
 * Converts dates, integers, manufacturer codes and ID numbers to and from the byte layouts of the
 * meter, low byte first. The date types share one pair of day and month bytes, so types F and G
 * split the year alike. Packing masks fields without checking them, so a caller runs the validity
 * checks first; unpacking reads a fixed byte count and can yield dates those checks refuse.
 */
#include "mbus_types.h"

namespace meter {

namespace {
// The seven-bit year is split over both bytes: year 25 (binary 0011001) on 15 March gives 0x2F
// here and 0x33 in the month byte.
char DayByte(const DateTimeParts &d) { return char(uint8_t((d.day & 0x1F) | ((d.year & 0x07) << 5))); }
char MonthByte(const DateTimeParts &d) { return char(uint8_t((d.month & 0x0F) | (((d.year >> 3) & 0x0F) << 4))); }

void UnpackDate(uint8_t dayByte, uint8_t monthByte, DateTimeParts &d)
{
    d.day = dayByte & 0x1F;
    d.month = monthByte & 0x0F;
    d.year = (dayByte >> 5) | ((monthByte >> 4) << 3);
}
// Days of a month of the two-digit year yy, which stands for 20yy.
int DaysInMonth(int month, int year)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Needs month 1-12 as the table index; IsValidDate tests the month first and its && stops
    // before this call otherwise.
    return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}
} // namespace

bool IsValidDate(const DateTimeParts &d)
{
    // A date the calendar does not have (31.02., 29.02. outside a leap
    // year) would be taken by the meter as it stands.
    return d.month >= 1 && d.month <= 12 && d.year >= 0 && d.year <= 99 && d.day >= 1
        && d.day <= DaysInMonth(d.month, d.year);
}

bool IsValidDateTime(const DateTimeParts &t)
{
    return IsValidDate(t) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59;
}

QByteArray PackTypeF(const DateTimeParts &t)
{
    QByteArray b;
    b.append(char(uint8_t(t.minute & 0x3F)));
    b.append(char(uint8_t(t.hour & 0x1F)));
    b.append(DayByte(t));
    b.append(MonthByte(t));
    return b;
}

DateTimeParts UnpackTypeF(const char *bytes)
{
    DateTimeParts t;
    // A set bit 6 gives a minute of 64 or more, which IsValidDateTime then refuses.
    t.minute = uint8_t(bytes[0]) & 0x7F;
    t.hour = uint8_t(bytes[1]) & 0x1F;
    UnpackDate(uint8_t(bytes[2]), uint8_t(bytes[3]), t);
    return t;
}

QByteArray PackTypeG(const DateTimeParts &d)
{
    QByteArray b;
    b.append(DayByte(d));
    b.append(MonthByte(d));
    return b;
}

DateTimeParts UnpackTypeG(const char *bytes)
{
    DateTimeParts d;
    UnpackDate(uint8_t(bytes[0]), uint8_t(bytes[1]), d);
    return d;
}

QByteArray PackInt32(int32_t value)
{
    const uint32_t v = uint32_t(value);
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char(uint8_t(v >> (8 * i))));
    return b;
}

int32_t UnpackInt32(const char *bytes)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(bytes[i]);
    return int32_t(v);
}

uint16_t PackManufacturer(const QString &letters)
{
    int code[3] = {0, 0, 0};
    for (int i = 0; i < 3 && i < letters.size(); ++i) {
        int c = letters.at(i).unicode();
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        code[i] = c;
    }
    // "ABC" gives 1024 + 64 + 3 = 1091, or 0x0443.
    return uint16_t(1024 * (code[0] - 64) + 32 * (code[1] - 64) + (code[2] - 64));
}

QByteArray PackBcdId(uint32_t digits)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char(uint8_t(digits >> (8 * i))));
    return b;
}

uint32_t UnpackBcdId(const char *bytes)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(bytes[i]);
    return v;
}

QString IdText(const char *bytes)
{
    // Printed in base 16 because each nibble is a digit; leading zeros keep eight places.
    return QStringLiteral("%1").arg(UnpackBcdId(bytes), 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace meter
