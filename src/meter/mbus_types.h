#pragma once
// EN 13757-3 data types as this meter uses them: 32-bit integers, date-time
// type F, date type G, the three-letter manufacturer code and the eight-digit
// BCD identification number. Packing and unpacking only; texts live elsewhere.

#include "mbus_frame.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace meter {

// Parts of a type F date-time or a type G date (the latter without hour and
// minute). The year is the two-digit year; no century is kept on the meter.
struct DateTimeParts {
    int minute = 0;
    int hour = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    bool operator==(const DateTimeParts &) const = default;
};

// A date the meter can keep: day 1-31, month 1-12, the two-digit year
// 0-99 standing for 2000-2099 (every fourth year a leap year, 2000
// included), and a day the month has. Hour and minute are not looked at.
bool IsValidDate(const DateTimeParts &d);
// A valid date and hour 0-23, minute 0-59.
bool IsValidDateTime(const DateTimeParts &t);

// Type F, 4 bytes: minute (bits 0-5), hour (bits 0-4), day + year bits 0-2 in
// bits 5-7, month + year bits 3-6 in bits 4-7. Unused flag bits are written 0.
QByteArray PackTypeF(const DateTimeParts &t);
// Reads the minute as bits 0-6 (a set reserved bit adds 64), the hour as bits
// 0-4, and the seven-bit year (0-127). `bytes` must hold 4 bytes.
DateTimeParts UnpackTypeF(const char *bytes);

// Type G, 2 bytes: the day and month bytes of type F.
QByteArray PackTypeG(const DateTimeParts &d);
DateTimeParts UnpackTypeG(const char *bytes);

// Signed 32-bit integer, least significant byte first.
QByteArray PackInt32(int32_t value);
int32_t UnpackInt32(const char *bytes);

// Manufacturer code: (c1 - 64) * 1024 + (c2 - 64) * 32 + (c3 - 64), low 16 bits.
// The first three characters are taken; a-z count as A-Z.
uint16_t PackManufacturer(const QString &letters);
// Three capital letters from the code, or "FFF" when any letter falls outside
// A-Z (also when bit 15 is set). The link layer decodes the meter header with
// the same rule.
using mbus::ManufacturerLetters;

// Identification number: eight BCD digits in four bytes, least significant pair
// first. `digits` is the number written as hexadecimal digits (12345678 is
// 0x12345678), which is also how the text of the ID shows it.
QByteArray PackBcdId(uint32_t digits);
uint32_t UnpackBcdId(const char *bytes);
// The ID text: the four bytes from last to first, two upper-case hex digits each.
QString IdText(const char *bytes);

} // namespace meter
