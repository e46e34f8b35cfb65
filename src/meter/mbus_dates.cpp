#include "mbus_dates.h"

#include "mbus_data_field.h"

#include <QDate>

namespace meter::decoding {

namespace {

// Years of the dates: two digits, with the hundred-year bits where the type
// has them; without them (or when they are 0) 0-80 mean 2000-2080.
int FullYear(int twoDigits, int hundredYears)
{
    if (hundredYears > 0)
        return 1900 + 100 * hundredYears + twoDigits;
    return twoDigits <= 80 ? 2000 + twoDigits : 1900 + twoDigits;
}

int DateYearBits(uint8_t dayByte, uint8_t monthByte) { return (dayByte >> 5) | ((monthByte >> 4) << 3); }

QString IsoDate(int year, int month, int day)
{
    const QDate d(year, month, day);
    return d.isValid() ? d.toString(Qt::ISODate) : QString();
}

QString TwoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Type G, 2 bytes: day, month and seven-bit year.
QString TypeG(const QByteArray &b)
{
    const uint8_t d = At(b, 0), mo = At(b, 1);
    return IsoDate(FullYear(DateYearBits(d, mo), 0), mo & 0x0F, d & 0x1F);
}

// Type F, 4 bytes: minute with the invalid flag in bit 7, hour with the
// hundred-year bits 5-6, then the date bytes of type G.
QString TypeF(const QByteArray &b)
{
    const uint8_t mi = At(b, 0), h = At(b, 1), d = At(b, 2), mo = At(b, 3);
    if (mi & 0x80)
        return {};
    const int minute = mi & 0x3F, hour = h & 0x1F;
    const QString date = IsoDate(FullYear(DateYearBits(d, mo), (h >> 5) & 0x03), mo & 0x0F, d & 0x1F);
    if (date.isEmpty() || minute > 59 || hour > 23)
        return {};
    return date + u'T' + TwoDigits(hour) + u':' + TwoDigits(minute);
}

// Type J, 3 bytes: second, minute, hour.
QString TypeJ(const QByteArray &b)
{
    const int s = At(b, 0) & 0x3F, mi = At(b, 1) & 0x3F, h = At(b, 2) & 0x1F;
    if (s > 59 || mi > 59 || h > 23)
        return {};
    return TwoDigits(h) + u':' + TwoDigits(mi) + u':' + TwoDigits(s);
}

// Type I, 6 bytes: second with the invalid flag in bit 7, minute, hour with
// the day of week, then the date bytes of type G; the week byte is not shown.
QString TypeI(const QByteArray &b)
{
    if (At(b, 0) & 0x80)
        return {};
    const QString time = TypeJ(b.left(3));
    const QString date = TypeG(b.mid(3, 2));
    if (time.isEmpty() || date.isEmpty())
        return {};
    return date + u'T' + time;
}

} // namespace

QString TypeK(const QByteArray &b)
{
    const int beginHour = At(b, 0) & 0x1F, deviation = (At(b, 0) >> 6) & 0x03;
    const int beginDay = At(b, 1) & 0x1F, endDay = At(b, 2) & 0x1F;
    const int beginMonth = At(b, 3) & 0x0F, endMonth = At(b, 3) >> 4;
    return QStringLiteral("--%1-%2T%3/--%4-%5+%6h")
        .arg(TwoDigits(beginMonth), TwoDigits(beginDay), TwoDigits(beginHour), TwoDigits(endMonth),
             TwoDigits(endDay))
        .arg(deviation);
}

bool DateByLength(const QByteArray &lsbFirst, DataRecord &r)
{
    switch (lsbFirst.size()) {
    case 2: r.text = TypeG(lsbFirst); r.kind = ValueKind::Date; break;
    case 3:
        r.text = TypeJ(lsbFirst);
        r.kind = ValueKind::Time;
        if (r.quantity == QLatin1String("date_time"))
            r.quantity = QStringLiteral("time");
        break;
    case 4: r.text = TypeF(lsbFirst); r.kind = ValueKind::DateTime; break;
    case 6: r.text = TypeI(lsbFirst); r.kind = ValueKind::DateTime; break;
    default: return false;
    }
    if (r.text.isEmpty())
        r.kind = ValueKind::None; // flagged invalid or out of range
    return true;
}

} // namespace meter::decoding
