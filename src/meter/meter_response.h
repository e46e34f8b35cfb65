#pragma once
// The QZR meter's answer to REQ_UD2 and its decoding into display texts.
//
// The meter answers with one RSP_UD of fixed layout (L field 0x4D, 83 bytes
// from the first 0x68 to the stop byte); every value stands at a fixed
// position and is read there, not record by record. The functions here turn
// the answer into the texts, radio-group items and check marks the window
// shows; the window only assigns them.

#include "mbus_frame.h"
#include "mbus_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <string_view>

namespace meter {

// ---------------------------------------------------------------------------
// Known meter types

struct DeviceRecord {
    uint16_t DeviceType;
    std::string_view Manufacturer; // at most 3 letters; describes, not compared
    uint8_t Version;               // only the high nibble is compared
    uint8_t LengthField;           // L field of the type's answer
    std::string_view TypeName;     // at most 15 characters; describes, not compared
};

struct DeviceTableType {
    uint16_t Count;
    std::array<DeviceRecord, 2> Records;
};

// Record 0 is the empty record whose DeviceType 0 stands for "unknown"; it is
// never compared.
inline constexpr DeviceTableType DeviceTable{
    2,
    {{
        {0, "", 0x00, 0x00, ""},
        {1, "QZR", 0x01, 0x4D, "QZR Energie MB"},
    }},
};

inline constexpr uint16_t kDeviceUnknown = 0;
inline constexpr uint16_t kDeviceQzrEnergy = 1;

// Answer length of the known meter: L = 0x4D plus 0x68 L L 0x68 ... CS 0x16.
inline constexpr int kAnswerLength = 83;
// Position of the L field in the answer.
inline constexpr int kAnswerLengthFieldPos = 1;

// The DeviceType of the first record (from record 1) whose version high
// nibble and L field match, or 0. With the table above: 1 for a version byte
// 0x00-0x0F together with L field 0x4D, else 0.
uint16_t IdentifyDevice(uint8_t version, uint8_t lengthField);

// ---------------------------------------------------------------------------
// Texts of single values

// Integer in thousandths as text with three decimals: 0 -> "0.000",
// 7 -> "0.007", 1234 -> "1.234", 999999999 -> "999999.999". A negative value
// gets its minus sign in front of the padded digits: -5 -> "-0.005",
// -1234 -> "-1.234".
QString ThreeDecimalText(int32_t value);

// A date or time part as two characters: the first two characters of its
// decimal text, a one-character text with a leading "0" (5 -> "05",
// 42 -> "42", 112 -> "11").
QString TwoDigitText(int part);

// Type F as "dd.mm.yy_hh:mm" (14 characters), type G as "dd.mm.yy". Values
// are shown as computed, without range checks (month 13 shows "13").
QString DateTimeText(const DateTimeParts &t);
QString DateText(const DateTimeParts &d);
// A local date and time as the meter keeps it: the two-digit year (the year
// modulo 100), no seconds.
DateTimeParts DateTimePartsOf(const QDateTime &t);

// Two upper-case hexadecimal digits: the generation (version byte) and the
// status byte ("08", "8A").
QString HexByteText(uint8_t value);

// ---------------------------------------------------------------------------
// Characteristics byte: rated current (bits 0-1), input voltage (bits 2-3),
// device type (bit 5).

// Items of the three radio groups, in item-index order.
inline constexpr std::array<std::string_view, 3> kNsItems{"A1", "A2", "A3"};
inline constexpr std::array<std::string_view, 3> kEsItems{"U3", "U6", "U7"};
inline constexpr std::array<std::string_view, 2> kBgItems{"K2250", "K2270"};

// Item indexes chosen by a characteristics byte. Codes 1, 2, 3 choose items
// 0, 1, 2 and code 0 chooses item 1; bit 5 set chooses "K2250" (0), clear
// "K2270" (1).
struct Characteristics {
    int ratedCurrent = -1; // Ns_RadioGroup
    int inputVoltage = -1; // Es_RadioGroup
    int deviceType = -1;   // Bg_RadioGroup
    bool operator==(const Characteristics &) const = default;
};
Characteristics DecodeCharacteristics(uint8_t byte);

// ---------------------------------------------------------------------------
// Status byte: six error flags (bits 0 and 2 are not shown).

inline constexpr uint8_t kStatusAppErr = 0x02;
inline constexpr uint8_t kStatusPErr = 0x08;
inline constexpr uint8_t kStatusTErr = 0x10;
inline constexpr uint8_t kStatusLErr = 0x20;
inline constexpr uint8_t kStatusPhErr = 0x40;
inline constexpr uint8_t kStatusDrErr = 0x80;

// In the order the window sets its check boxes.
struct StatusFlags {
    bool pErr = false;   // PErr_CheckBox "Perm. Fehler"
    bool tErr = false;   // TErr_CheckBox "Temp. Fehler"
    bool appErr = false; // AppErr_CheckBox "Appl.-Fehler"
    bool lErr = false;   // LErr_CheckBox "Leistungsfehler"
    bool phErr = false;  // PhErr_CheckBox "Phasenfehler"
    bool drErr = false;  // DrErr_CheckBox "Drehfeldfehler"
    bool operator==(const StatusFlags &) const = default;
};
StatusFlags DecodeStatusFlags(uint8_t status);

// ---------------------------------------------------------------------------
// The whole answer

// The values of an answer as numbers and date parts, before they become
// texts: for output that keeps numbers as numbers. Energies and powers count
// thousandths of kWh or kW.
struct MeterValues {
    int32_t importEnergy = 0;    // 34-37
    int32_t exportEnergy = 0;    // 59-62
    int32_t importPower = 0;     // 40-43
    int32_t exportPower = 0;     // 66-69
    int32_t dueImportEnergy = 0; // 52-55
    int32_t dueExportEnergy = 0; // 73-76
    DateTimeParts clock;         // type F at 21-24
    DateTimeParts lastDueDate;   // type F at 46-49
    DateTimeParts nextDueDate;   // type F at 28-31
    DateTimeParts fabricationDate; // type G at 79-80 (hour and minute 0)
    uint8_t characteristics = 0; // 78
};
// Reads the values at their fixed positions; a shorter buffer reads as if
// padded with zero bytes.
MeterValues DecodeMeterValues(const QByteArray &answer);

// Everything the window shows from the values of an answer, in the order it
// sets them. Each member is named after the control it goes to.
struct MeterData {
    QString importEnergy;    // AEB_MaskEdit: import energy register, positions 34-37
    QString exportEnergy;    // AEA_MaskEdit: export energy register, 59-62
    QString importPower;     // LB_MaskEdit: 40-43
    QString exportPower;     // LA_MaskEdit: 66-69
    QString dueImportEnergy; // SEB_MaskEdit: import energy at the last due date, 52-55
    QString dueExportEnergy; // SEA_MaskEdit: export energy at the last due date, 73-76
    QString clock;           // AZP_MaskEdit: the meter's clock, type F at 21-24
    QString lastDueDate;     // ST_MaskEdit: type F at 46-49
    QString nextDueDate;     // NST_MaskEdit: type F at 28-31
    QString fabricationDate; // FDA_MaskEdit: type G at 79-80
    Characteristics characteristics; // Ns, Es, Bg radio groups, byte 78
    QString status;                  // Status_Edit
    StatusFlags flags;               // the six error check boxes
};

// Decodes the answer of the known meter (positions from the first 0x68) with
// the status byte of its header. Decoding checks nothing and never fails; a
// shorter buffer reads as if padded with zero bytes.
MeterData DecodeMeterData(const QByteArray &answer, uint8_t status);

// An energy or power field of the window ("!999999.999": six places in front
// of the point, three behind) shows a value whole or not at all: a text that
// needs more places in front of the point (a sign takes one) becomes
// kEnergyFieldOverflow instead of losing its leading digits to the mask.
// No write takes that mark, nor a sign.
inline const QString kEnergyFieldOverflow = QStringLiteral("######.###");
QString EnergyFieldText(const QString &valueText);

// The identity texts a read shows from the answer's fixed header.
struct IdentityTexts {
    QString manufacturer;   // Hersteller_MaskEdit: three capitals, "FFF" if invalid
    QString generation;     // Generation_Edit: version byte, two hex digits
    QString id;             // ID_MaskEdit: eight characters
    QString primaryAddress; // PAdr_MaskEdit: decimal
    QString status;         // Status_Edit: two hex digits
};

// From the header the link controller extracted from the answer.
IdentityTexts IdentityFromHeader(const TMeterHeader &header);
// From the answer itself: primary address at 5, ID at 7-10, manufacturer at
// 11-12 (low byte first), version at 13, status at 16. Short buffers read as
// zeros.
IdentityTexts IdentityFromAnswer(const QByteArray &answer);

} // namespace meter
