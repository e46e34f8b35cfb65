#pragma once
// What a VIF and its VIFEs say about a data record's value (EN 13757-3):
// the quantity, the unit and its power of ten, conversions of other units,
// and whether the data field holds a date. Part of the record decoder
// (mbus_records.h); the tables of the primary VIF, of the extensions after
// 0xFB and 0xFD, and of the orthogonal VIFEs.

#include <QString>
#include <cstdint>

namespace meter::decoding {

enum class DateRule : uint8_t {
    None,          // a plain number
    DateG,         // type G only (VIF 0x6C)
    ByLength,      // the data field decides: G, J, F, I, or M in an LVAR
    DaylightSaving // type K
};

// What a VIF chain makes of a data field.
struct Meaning {
    QString quantity = QStringLiteral("unknown");
    QString unit;
    int exponent = 0;        // power of ten applied to the raw value
    int64_t factor = 1;      // exact integer factor (minutes, hours, days to seconds)
    double realFactor = 1;   // inexact conversion (US units, calories, Fahrenheit)
    double offset = 0;       // added after scaling (Fahrenheit to Celsius)
    DateRule date = DateRule::None;
    bool unsignedInteger = false; // codes, flags and identities: integers read without sign
};

// A quantity key in a unit with a power of ten.
Meaning M(const char *quantity, const char *unit, int exponent = 0);

// Primary VIF table (the VIF with its extension bit removed).
Meaning PrimaryVif(uint8_t v);
// Extension table after VIF 0xFB (the first VIFE without its extension bit).
Meaning ExtensionFb(uint8_t v);
// Extension table after VIF 0xFD (the first VIFE without its extension bit).
Meaning ExtensionFd(uint8_t v);

// Orthogonal VIFEs that follow a true VIF and change what it means: an
// error code of the meter goes to `errorCode`; `skipNext` asks to pass over
// the next VIFE. Returns false when the rest of the chain is
// manufacturer-specific (0x7F).
bool ApplyOrthogonalVife(uint8_t e, Meaning &m, uint8_t &errorCode, bool &skipNext);

} // namespace meter::decoding
