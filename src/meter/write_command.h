#pragma once
// The data part of the write telegram (SND_UD, CI 0x51): the input checks in
// their fixed order and the composition of the EN 13757-3 data records and the
// manufacturer-specific block from the window's fields. Only enabled fields
// are checked and written; the primary address and the identification number
// always are.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace meter {

// ---------------------------------------------------------------------------
// Input

// The full text of a masked field (literals kept, blanks for empty positions)
// and whether the field is enabled at the moment of the write.
struct TextField {
    QString text;
    bool enabled = false;
};

// A radio group: whether it is enabled and its selected item index (-1: none).
struct RadioChoice {
    bool enabled = false;
    int index = -1;
};

struct WriteInput {
    TextField pAdr;       // PAdr_MaskEdit, new primary address; always checked and written
    TextField id;         // ID_MaskEdit, identification number; always checked and written
    TextField hersteller; // Hersteller_MaskEdit, manufacturer letters
    TextField fda;        // FDA_MaskEdit, fabrication date (type G)
    TextField azp;        // AZP_MaskEdit, meter clock (type F)
    TextField aeb;        // AEB_MaskEdit, import energy register
    TextField aea;        // AEA_MaskEdit, export energy register
    TextField nst;        // NST_MaskEdit, next due date (type F)
    RadioChoice ns;       // Ns_RadioGroup: "A1", "A2", "A3"
    RadioChoice es;       // Es_RadioGroup: "U3", "U6", "U7"
    RadioChoice bg;       // Bg_RadioGroup: "K2250", "K2270"
    // The manufacturer field holds the placeholder a read showed for a code
    // that is no three letters, and the user has not typed into it since:
    // the meter's code is unknown, so the manufacturer row is left out (the
    // placeholder's letters would write another code).
    bool herstellerPlaceholder = false;
    // Rows 1 and 2 (primary address, identification number); false only for
    // a write to the broadcast address (ForBroadcast).
    bool identityRows = true;
};
// The `enabled` flags of pAdr and id are not consulted: the window never
// disables these fields, and the primary address and the identification
// number records are in every write telegram to a single meter.

// The letters a read shows for a manufacturer code that is no three letters.
inline const QString kManufacturerPlaceholder = QStringLiteral("FFF");

// ---------------------------------------------------------------------------
// Validation

// The field a refusal names; a front end puts the focus on its own control
// for it.
enum class WriteField { PAdr, Id, Hersteller, Fda, Azp, Aeb, Aea, Nst };

// The first refused field and its message (caption texts::kWriteErrorCaption).
struct WriteError {
    WriteField field;
    QString message;
    bool operator==(const WriteError &) const = default;
};

// Upper bound of an energy register in 0.001 kWh: 999999999 while rated
// current "A1" (item 0) is selected, whether the group is enabled or not;
// 99999999 for any other selection and for none.
int64_t EnergyBound(const RadioChoice &ns);

// Runs the checks in their fixed order and returns the first refusal, or
// nullopt when the input may be written:
//  a  PAdr (always): no digit read (all blank) or number above 250
//  b  ID (always): all blank
//  c  Hersteller (enabled, not the untouched placeholder): any of the three
//     positions blank or not a letter A-Z (lower case counts as upper case)
//  d  FDA (enabled): EncodeDateTime refuses, or gives no type G date
//  e  AZP (enabled): EncodeDateTime refuses, or gives no type F date-time
//  f  AEB, g  AEA (enabled): wholly blank, above EnergyBound, or holding
//     anything but digits, blanks and the point (a sign, the overflow mark
//     of a value that did not fit the field): no other value than the one
//     shown may be written
//  h  NST (enabled): as AZP
// (The masked fields always have the length of their type; the type check
// keeps a text of another length from putting a date under a date-time header.)
// Without identityRows, a and b are not checked: nothing of theirs is sent.
std::optional<WriteError> ValidateWriteInput(const WriteInput &in);

// ---------------------------------------------------------------------------
// Composition

// Characteristics byte from the enabled groups only: rated current item + 1
// in bits 0-1, input voltage item + 1 in bits 2-3, bit 5 for "K2250" (item 0).
// A disabled group, or one without a valid selection, contributes 0.
uint8_t CharacteristicsByte(const RadioChoice &ns, const RadioChoice &es, const RadioChoice &bg);

// The data part of the write telegram, for input that ValidateWriteInput
// accepted:
//   01 7A addr                  new primary address (always)
//   0C 79 id[4]                 identification number, BCD (always)
//   04 6D typeF[4]              meter clock (AZP enabled)
//   44 6D typeF[4]              next due date, storage 1 (NST enabled)
//   0F access[4]                manufacturer block, only when a value follows:
//     01 energy[4]              import register, LE (AEB enabled)
//     02 energy[4]              export register, LE (AEA enabled)
//     03 typeG[2]               fabrication date (FDA enabled)
//     04 characteristics        (any radio group enabled)
//     05 code lo, hi            manufacturer (Hersteller enabled, not the
//                               untouched placeholder)
// Rows 01 7A and 0C 79 only with identityRows.
// `writeAccess` is the four-byte value the meter requires in front of the
// block (DefaultWriteAccess() or an installation's override). At most 44 bytes.
QByteArray ComposeWriteData(const WriteInput &in, const QByteArray &writeAccess);

// True when the telegram carries the manufacturer block: a field behind the
// write-access value is enabled (the factory values).
bool CarriesFactoryValues(const WriteInput &in);

// A telegram to the broadcast address 255 reaches every meter on the bus at
// once. Only the rows that are right for all of them go out: the meter clock
// and the next due date. The primary address and the identification number
// would give every meter the same identity, and the factory values would
// overwrite each meter's own registers, ratings and code.
struct BroadcastWrite {
    WriteInput input;      // `in` with the identity rows and factory fields left out
    QStringList leftOut;   // the rows left out, named as the window labels them
    bool Empty() const { return !input.azp.enabled && !input.nst.enabled; }
};
BroadcastWrite ForBroadcast(const WriteInput &in);

// ---------------------------------------------------------------------------
// Write-access value

inline constexpr int kWriteAccessSize = 4;

// The write-access value this build was configured with (CMake cache variable
// QZR_WRITE_ACCESS, eight hex digits).
QByteArray DefaultWriteAccess();

// Eight hexadecimal digits, blanks allowed between bytes ("A1B2C3D4",
// "a1 b2 c3 d4"), to four bytes; nullopt for anything else.
std::optional<QByteArray> ParseWriteAccess(const QString &hex);

} // namespace meter
