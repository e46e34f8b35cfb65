#pragma once
// The data part of the write telegram (SND_UD, CI 0x51): the checks of the
// values to write in their fixed order (every range and date rule of the
// write) and the composition of the EN 13757-3 data records and the
// manufacturer-specific block. Only the values written are checked; each
// front end turns its own input into these values.

#include "mbus_types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace meter {

// ---------------------------------------------------------------------------
// Input

// The three characteristics, in the order of their items (kNsItems,
// kEsItems, kBgItems): the enumerator's value is the item's index.
enum class RatedCurrent { A1, A2, A3 };
enum class InputVoltage { U3, U6, U7 };
enum class DeviceType { K2250, K2270 };

// One value of a write: whether it is written, and the value. A value
// that is written but absent is an input that held no value at all (a
// blank field, an overflow mark, a date with a piece missing); the checks
// refuse it like a value out of range. A value that is not written may
// still be known: the rated current sets the energy bound either way.
template <typename T>
struct Entry {
    using value_type = T;
    bool enabled = false;
    std::optional<T> value;
    bool operator==(const Entry &) const = default;
};

struct WriteInput {
    Entry<int> primaryAddress;      // 0-250
    Entry<uint32_t> id;             // identification number, its eight BCD digits as PackBcdId takes them
    Entry<QString> manufacturer;    // three letters
    Entry<DateTimeParts> fabricationDate; // type G; hour and minute unused
    Entry<DateTimeParts> clock;     // the meter's clock (type F)
    Entry<int64_t> importEnergy;    // import energy register, Wh (0.001 kWh)
    Entry<int64_t> exportEnergy;    // export energy register, Wh
    Entry<DateTimeParts> nextDueDate; // type F
    Entry<RatedCurrent> ratedCurrent;
    Entry<InputVoltage> inputVoltage;
    Entry<DeviceType> deviceType;
    // The manufacturer given is the code a read could not show as three
    // letters (kManufacturerPlaceholder), untouched since: the meter's code
    // is unknown, so the manufacturer row is left out (the placeholder's
    // letters would write another code).
    bool manufacturerUnknown = false;
};
// The primary address and the identification number are in every write
// telegram to a single meter: a front end gives both, or the verified write
// (session) fills in those the meter holds. Without them (a broadcast,
// ForBroadcast) neither is checked nor sent.

// The values a write can change, in the order of the telegram's rows and
// the read-back's comparison; their descriptions are the rows of
// WriteValueTable (write_values.h).
enum class WriteValue {
    PrimaryAddress,
    Id,
    Clock,
    NextDue,
    ImportEnergy,
    ExportEnergy,
    FabricationDate,
    Manufacturer,
    RatedCurrent,
    InputVoltage,
    DeviceType,
};

// The letters a read shows for a manufacturer code that is no three letters.
inline const QString kManufacturerPlaceholder = QStringLiteral("FFF");

// ---------------------------------------------------------------------------
// Validation

// The first refused value and its message (caption
// texts::kWriteErrorCaption); a front end puts the focus on its own field
// for the value.
struct WriteError {
    WriteValue field;
    QString message;
    bool operator==(const WriteError &) const = default;
};

// Upper bound of an energy register in Wh: 999999999 while the rated
// current is "A1", whether it is written or not; 99999999 for any other
// and for none.
int64_t EnergyBound(const Entry<RatedCurrent> &ns);
// That bound as every refusal names it: "0 bis 99 999,999 kWh".
const QString &EnergyRangeText(const Entry<RatedCurrent> &ns);

// Runs the checks in their fixed order and returns the first refusal, or
// nullopt when the input may be written. Each value is checked while it is
// written; an absent value is refused:
//  a  PAdr: above 250 (or below 0)
//  b  ID: absent only
//  c  Hersteller (not manufacturerUnknown): not three letters A-Z in its
//     first three characters (lower case counts as upper case)
//  d  FDA: IsValidDate refuses
//  e  AZP: IsValidDateTime refuses
//  f  AEB, g  AEA: below 0 or above EnergyBound
//  h  NST: as AZP
std::optional<WriteError> ValidateWriteInput(const WriteInput &in);

// ---------------------------------------------------------------------------
// Composition

// Characteristics byte from the values written only: rated current item + 1
// in bits 0-1, input voltage item + 1 in bits 2-3, bit 5 for "K2250" (item 0).
// One not written, or written without a value, contributes 0.
uint8_t CharacteristicsByte(const Entry<RatedCurrent> &ns, const Entry<InputVoltage> &es,
                            const Entry<DeviceType> &bg);

// The data part of the write telegram, for input that ValidateWriteInput
// accepted:
//   01 7A addr                  new primary address (PAdr written)
//   0C 79 id[4]                 identification number, BCD (ID written)
//   04 6D typeF[4]              meter clock (AZP written)
//   44 6D typeF[4]              next due date, storage 1 (NST written)
//   0F access[4]                manufacturer block, only when a value follows:
//     01 energy[4]              import register, LE (AEB written)
//     02 energy[4]              export register, LE (AEA written)
//     03 typeG[2]               fabrication date (FDA written)
//     04 characteristics        (any characteristic written)
//     05 code lo, hi            manufacturer (Hersteller written, not
//                               manufacturerUnknown)
// `writeAccess` is the four-byte value the meter requires in front of the
// block (DefaultWriteAccess() or an installation's override). At most 44 bytes.
QByteArray ComposeWriteData(const WriteInput &in, const QByteArray &writeAccess);

// True when the telegram carries the manufacturer block: a value behind the
// write-access value is written (the factory values).
bool CarriesFactoryValues(const WriteInput &in);

// A telegram to the broadcast address 255 reaches every meter on the bus at
// once. Only the rows that are right for all of them go out: the meter clock
// and the next due date. The primary address and the identification number
// would give every meter the same identity, and the factory values would
// overwrite each meter's own registers, ratings and code.
struct BroadcastWrite {
    WriteInput input;      // `in` with the identity rows and factory values left out
    QStringList leftOut;   // the rows left out, named as the window labels them
    bool Empty() const { return !input.clock.enabled && !input.nextDueDate.enabled; }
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
