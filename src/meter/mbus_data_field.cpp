#include "mbus_data_field.h"

#include "mbus_dates.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace meter::decoding {

QByteArray LsbFirst(QByteArray bytes, bool msbFirst)
{
    if (msbFirst)
        std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

int64_t SignedInteger(const QByteArray &lsbFirst)
{
    const int n = int(lsbFirst.size());
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | At(lsbFirst, i);
    if (n < 8 && (v >> (8 * n - 1)) & 1)
        v |= ~uint64_t(0) << (8 * n); // sign extension
    return int64_t(v);
}

bool Bcd(const QByteArray &lsbFirst, bool negative, int64_t &out)
{
    int64_t v = 0;
    const int n = int(lsbFirst.size());
    for (int i = n - 1; i >= 0; --i) {
        const uint8_t b = At(lsbFirst, i);
        uint8_t hi = b >> 4;
        if (i == n - 1 && hi == 0x0F) {
            negative = true;
            hi = 0;
        }
        const uint8_t lo = b & 0x0F;
        if (hi > 9 || lo > 9)
            return false;
        v = v * 100 + hi * 10 + lo;
    }
    out = negative ? -v : v;
    return true;
}

FieldCoding DataFieldCoding(uint8_t dif)
{
    static constexpr FieldCoding kTable[16] = {
        {Coding::None, 0},    {Coding::Integer, 1}, {Coding::Integer, 2},  {Coding::Integer, 3},
        {Coding::Integer, 4}, {Coding::Real, 4},    {Coding::Integer, 6},  {Coding::Integer, 8},
        {Coding::None, 0},    {Coding::Bcd, 1},     {Coding::Bcd, 2},      {Coding::Bcd, 3},
        {Coding::Bcd, 4},     {Coding::Variable, 0}, {Coding::Bcd, 6},     {Coding::None, 0},
    };
    return kTable[dif & 0x0F];
}

LvarRange Lvar(uint8_t lvar, int &length)
{
    if (lvar <= 0xBF) {
        length = lvar;
        return LvarRange::Text;
    }
    if (lvar >= 0xC0 && lvar <= 0xC9) {
        length = lvar - 0xC0;
        return LvarRange::PositiveBcd;
    }
    if (lvar >= 0xD0 && lvar <= 0xD9) {
        length = lvar - 0xD0;
        return LvarRange::NegativeBcd;
    }
    if (lvar >= 0xE0 && lvar <= 0xEF) {
        length = lvar - 0xE0;
        return LvarRange::Binary;
    }
    if (lvar >= 0xF0 && lvar <= 0xF4) {
        length = 4 * (lvar - 0xEC);
        return LvarRange::Binary;
    }
    if (lvar == 0xF5 || lvar == 0xF6) {
        length = lvar == 0xF5 ? 48 : 64;
        return LvarRange::Binary;
    }
    length = 0;
    return LvarRange::Reserved;
}

QString LatinText(const QByteArray &bytes, bool msbFirst)
{
    return QString::fromLatin1(LsbFirst(bytes, !msbFirst));
}

void SetNumber(DataRecord &r, const Meaning &m, double raw, bool isInteger, int64_t integer)
{
    r.kind = ValueKind::Number;
    r.exponent = m.exponent;
    int64_t scaled = 0;
    r.exact = isInteger && m.realFactor == 1 && m.offset == 0
        && !__builtin_mul_overflow(integer, m.factor, &scaled) && m.exponent > -19 && m.exponent < 19;
    if (r.exact) {
        r.mantissa = scaled;
        raw = double(scaled);
    } else {
        raw *= double(m.factor);
    }
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const int a = std::abs(m.exponent);
    const double p = a <= 22 ? kPowersOfTen[a] : std::pow(10.0, a);
    // Dividing by an exact power of ten keeps 56108 * 10^-2 at 561.08.
    double v = m.exponent < 0 ? raw / p : raw * p;
    v = v * m.realFactor + m.offset;
    if (!std::isfinite(v)) {
        r.kind = ValueKind::None;
        r.exact = false;
        return;
    }
    r.value = v;
}

namespace {

// A data field that a date VIF gives a date or time: type K for daylight
// saving, else a type by the field's length (type M: ISO 8601 in an LVAR).
// `field` is the data field least significant byte first.
void DecodeDate(DataRecord &r, DateRule rule, const QByteArray &field, Coding coding, LvarRange range, bool msbFirst)
{
    if (rule == DateRule::DaylightSaving) {
        if (coding == Coding::Integer && field.size() == 4) {
            r.kind = ValueKind::Text;
            r.text = TypeK(field);
        } else {
            r.error = RecordError::TypeMismatch;
        }
        return;
    }
    // Dates are coded as integers of their length (type M: in an LVAR).
    const bool lengthFits = rule == DateRule::DateG ? field.size() == 2 : true;
    if (coding == Coding::Variable && range == LvarRange::Text) {
        // Type M as ISO 8601 text.
        const QString text = LatinText(r.data, msbFirst);
        const QDateTime dt = QDateTime::fromString(text, Qt::ISODate);
        if (dt.isValid()) {
            r.kind = text.contains(u'T') ? ValueKind::DateTime : ValueKind::Date;
            r.text = text;
        }
        return;
    }
    const bool integerLike = coding == Coding::Integer || (coding == Coding::Variable && range == LvarRange::Binary);
    if (!integerLike || !lengthFits || !DateByLength(field, r))
        r.error = RecordError::TypeMismatch;
}

} // namespace

void DecodeValue(DataRecord &r, const Meaning &m, Coding coding, LvarRange range, bool msbFirst)
{
    const QByteArray field = LsbFirst(r.data, msbFirst);
    if (m.date != DateRule::None && coding != Coding::None) {
        DecodeDate(r, m.date, field, coding, range, msbFirst);
        return;
    }
    switch (coding) {
    case Coding::None:
        return;
    case Coding::Integer: {
        const int64_t v = SignedInteger(field);
        if (m.unsignedInteger && v < 0) {
            const int bits = 8 * int(field.size());
            const uint64_t u = bits == 64 ? uint64_t(v) : uint64_t(v) & ((uint64_t(1) << bits) - 1);
            if (u > uint64_t(INT64_MAX)) // beyond the exact mantissa
                SetNumber(r, m, double(u), false, 0);
            else
                SetNumber(r, m, double(u), true, int64_t(u));
            return;
        }
        SetNumber(r, m, double(v), true, v);
        return;
    }
    case Coding::Real: {
        const uint32_t bits = uint32_t(SignedInteger(field));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f))
            SetNumber(r, m, double(f), false, 0);
        return;
    }
    case Coding::Bcd: {
        int64_t v = 0;
        if (Bcd(field, false, v))
            SetNumber(r, m, double(v), true, v);
        return;
    }
    case Coding::Variable:
        switch (range) {
        case LvarRange::Text:
            r.kind = ValueKind::Text;
            r.text = LatinText(r.data, msbFirst);
            return;
        case LvarRange::PositiveBcd:
        case LvarRange::NegativeBcd: {
            int64_t v = 0;
            if (Bcd(field, range == LvarRange::NegativeBcd, v))
                SetNumber(r, m, double(v), true, v);
            return;
        }
        case LvarRange::Binary:
            r.kind = ValueKind::Bytes;
            r.text = QString::fromLatin1(r.data.toHex().toUpper());
            return;
        case LvarRange::Reserved:
            return;
        }
    }
}

} // namespace meter::decoding
