#pragma once
// Text readings: the meter's texts of numbers, dates, energies, IDs and
// manufacturers read back into values (the window's masked fields and the
// command line's options both give them). Every function is a pure function
// of its text. A masked field's text keeps the mask's literals and holds a
// blank for every position the user left empty, so "      .   " is an empty
// energy field and "  .  .  _  :  " an empty date-time field.

#include "mbus_types.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace meter {

// The result of reading a piece of text as a decimal number.
struct NumberReading {
    // Value of the digits taken (also when the reading did not succeed). An
    // overlong run of digits saturates at INT64_MAX instead of wrapping, so a
    // number that is too big never reads as a small one.
    int64_t value = 0;
    // True when at least one digit was taken and the digits reach the end of
    // the piece.
    bool ok = false;
    // Number of digits taken.
    int digits = 0;
};

// The one rule by which every number field is read: leading blanks are
// skipped, then the ASCII digits up to the first other character make the
// number. " 5" reads 5 and succeeds, "5 " reads 5 and fails, "  " reads 0 and
// fails, "1 2" reads 1 and fails.
NumberReading ReadNumber(QStringView text);

// True when the text holds nothing but blanks (also when it is empty): an
// untouched digit or letter field.
bool IsBlank(QStringView text);

// The pieces of a date "dd.mm.yy" (exactly 8 characters) and of a
// date-time "dd.mm.yy_hh:mm" (exactly 14), the texts DateText and
// DateTimeText give. Each two-character piece must read as a number
// (ReadNumber: " 5" is 5, "5 " and two blanks are none); the separators are
// not examined, nor the ranges (IsValidDate and IsValidDateTime are the
// rules). nullopt for a piece that is no number or a text of another
// length.
std::optional<DateTimeParts> ReadDateText(QStringView text);
std::optional<DateTimeParts> ReadDateTimeText(QStringView text);

// Three letters -> EN 13757-3 manufacturer code (a-z count as A-Z). No check:
// the caller refuses blanks and characters outside A-Z before.
uint16_t EncodeManufacturer(const QString &text);

// Energy text in kWh with three decimals ("!999999.999" field) -> count of
// 0.001 kWh. All blanks are squeezed out, the decimals are filled up to three
// with zeros, the point is removed, and the rest is read as a number. A text
// without a point counts as whole kWh. No upper bound here; the write command
// checks the bound and refuses an empty field.
int64_t EncodeEnergy(QStringView text);

// Identification number text (eight digit positions) -> four bytes of packed
// BCD, least significant digit pair first. Blanks are squeezed out and the
// digits are completed with leading zeros: "1234    " and "    1234" both give
// 34 12 00 00. Each pair is read as a hexadecimal byte; a character that is
// no hexadecimal digit counts as nibble 0.
QByteArray EncodeId(QStringView text);

} // namespace meter
