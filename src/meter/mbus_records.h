#pragma once
// Generic EN 13757-3 variable data structure: the fixed header after the CI
// field and every data record that follows it (DIF/DIFE, VIF/VIFE, data
// field), decoded into values scaled to SI units; and the older fixed data
// structure of EN 1434-3, whose two counters come out as two such records.
// Works for any meter, not only the known type with its fixed layout.
//
// Pure and bounds-checked: every byte is read through a cursor that knows the
// end of the user data, so a malformed or truncated record is reported on
// that record and nothing outside the given bytes is ever read.
//
// The decoder's parts: mbus_records.cpp reads headers, DIF/VIF chains and
// records; mbus_vif.cpp holds the VIF tables, mbus_data_field.cpp the data
// field codings and values, mbus_dates.cpp the date and time types.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace meter {

// CI fields that carry a variable data structure, by their fixed header.
inline constexpr uint8_t kCiVariableLong = 0x72;     // 12-byte header, data LSB first
inline constexpr uint8_t kCiVariableLongMsb = 0x76;  // 12-byte header, data MSB first
inline constexpr uint8_t kCiVariableShort = 0x7A;    // 4-byte header
inline constexpr uint8_t kCiVariableNoHeader = 0x78; // records follow the CI directly
inline constexpr uint8_t kCiFixedData = 0x73;        // fixed data structure, LSB first
inline constexpr uint8_t kCiFixedDataMsb = 0x77;     // the same, ID and counters MSB first

// Special DIFs: manufacturer-specific data up to the end (0x1F: and more
// records follow in the next telegram), and the idle filler between records.
inline constexpr uint8_t kDifManufacturerData = 0x0F;
inline constexpr uint8_t kDifManufacturerDataMore = 0x1F;
inline constexpr uint8_t kDifIdleFiller = 0x2F;

// EN 13757-3 allows at most ten DIFEs and ten VIFEs per record.
inline constexpr int kMaxExtensions = 10;

enum class HeaderKind : uint8_t {
    None,  // CI 0x78: no header
    Short, // CI 0x7A: access number, status, signature
    Long,  // CI 0x72/0x76: ID, manufacturer, version, medium, then as Short
    Fixed, // CI 0x73/0x77: ID, access number, status, medium and the counters' units
};

// The fixed header of a variable data structure. Fields the header kind does
// not carry stay empty or 0.
struct VariableDataHeader {
    uint8_t ci = 0;
    HeaderKind kind = HeaderKind::None; // None also when the data are too short for the CI's header
    bool msbFirst = false;        // CI 0x76/0x77: multi-byte fields arrive most significant byte first
    QString id;                   // long header: eight BCD digits as text ("12345678")
    uint16_t manufacturerCode = 0;
    QString manufacturer;         // three capitals, or "FFF" when not a valid code
    uint8_t version = 0;
    uint8_t medium = 0;           // fixed structure: its four-bit medium as the device type it names
    uint8_t accessNumber = 0;
    uint8_t status = 0;
    // The two bytes after the status: the signature of older editions, the
    // configuration field of newer ones. Old meters fill it with 0xFFFF or
    // bytes of their own.
    uint16_t signature = 0;
    // Bits 8-12 of the configuration field: the security mode it names.
    uint8_t SecurityMode() const { return uint8_t((signature >> 8) & 0x1F); }
};

// Whether EN 13757-7 defines security mode `mode` as an encryption of the
// records: DES (2, 3), AES (5, 7, 8, 9, 10) and TLS (13). Mode 0 is plain,
// 1 is the manufacturer's, every other value is reserved.
bool IsEncryptionMode(uint8_t mode);

// What the structure as a whole could not give.
enum class StructureError : uint8_t {
    None,
    NotVariableData, // CI not one of 0x72, 0x76, 0x7A, 0x78, 0x73, 0x77
    HeaderTruncated, // fewer bytes than the header needs: there is no header
    Encrypted,       // the configuration field names an encryption, and the data are not decrypted
    // The configuration field names no encryption but is not 0 either (an
    // old meter's signature bytes, 0xFFFF, a reserved mode), and the records
    // read as plain data ran into a fault: they may be encrypted after all.
    // The records up to the fault are kept.
    EncryptedOrUnreadable,
};

// Function field of the DIF (bits 4-5).
enum class RecordFunction : uint8_t { Instantaneous, Maximum, Minimum, Error };

// What went wrong with one record. The first five lose the record's framing:
// decoding stops after such a record.
enum class RecordError : uint8_t {
    None,
    DifChainTruncated,  // a DIFE announced by the extension bit is missing
    VifChainTruncated,  // a VIFE announced by the extension bit is missing
    UnitTextTruncated,  // the plain-text unit of VIF 0x7C/0xFC runs off the end
    DataTruncated,      // the data field (or its LVAR byte) runs off the end
    ReservedCoding,     // a reserved special DIF or LVAR value: the length is unknown
    TooManyExtensions,  // more than ten DIFEs or VIFEs (record still decoded)
    TypeMismatch,       // a date/time VIF with a data field no date type fits
};
// True when decoding cannot go on after a record with this error.
bool LosesFraming(RecordError e);

enum class ValueKind : uint8_t {
    None,     // no value: no data field, a value flagged invalid, or a malformed record
    Number,   // `value`, scaled to `unit`
    Text,     // `text`: a plain text (LVAR text range)
    DateTime, // `text`: ISO 8601 "yyyy-MM-ddThh:mm" or with ":ss"
    Date,     // `text`: ISO 8601 "yyyy-MM-dd"
    Time,     // `text`: ISO 8601 "hh:mm:ss"
    Bytes,    // `text`: upper-case hex of binary data (LVAR binary, manufacturer data)
};

struct DataRecord {
    int offset = 0;   // position of the DIF in the user data (CI at 0)
    QByteArray dif;   // DIF and its DIFEs, as received
    QByteArray vif;   // VIF and its VIFEs, as received (the plain-text unit not included)
    QByteArray data;  // the data field, as received (after the LVAR byte)

    uint64_t storage = 0; // DIF bit 6, then four bits per DIFE
    uint32_t tariff = 0;  // two bits per DIFE
    uint32_t subunit = 0; // one bit per DIFE
    RecordFunction function = RecordFunction::Instantaneous;

    // English key of what the value is ("energy", "volume", "flow_temperature",
    // ...), with a suffix where a VIFE changes its meaning ("power_upper_limit",
    // "volume_start_date", ...), "unknown" for a reserved code.
    QString quantity;
    // SI symbol ("Wh", "m3", "°C", ...), with a per-unit VIFE ("m3/h"), or "".
    QString unit;

    ValueKind kind = ValueKind::None;
    // Number: the value in `unit`. Where it is an integer or BCD times a
    // power of ten, `mantissa` * 10^`exponent` gives it exactly (`exact`).
    double value = 0;
    bool exact = false;
    int64_t mantissa = 0;
    int exponent = 0;
    QString text; // Text, DateTime, Date, Time, Bytes

    // Error code carried by a VIFE 0x00-0x1F (0 = none); the value is then
    // not trusted and `kind` is None.
    uint8_t vifeErrorCode = 0;
    RecordError error = RecordError::None;
};

struct VariableData {
    VariableDataHeader header;
    StructureError error = StructureError::None;
    QList<DataRecord> records;
    // Bytes after DIF 0x0F/0x1F up to the end of the user data. They also
    // appear as a last record with quantity "manufacturer_specific".
    QByteArray manufacturerData;
    bool moreRecordsFollow = false; // the structure ended with DIF 0x1F
};

// Decodes user data beginning at the CI field (an RSP_UD's bytes from its
// position 6 up to the byte before the checksum).
VariableData DecodeUserData(const char *bytes, int size);
inline VariableData DecodeUserData(const QByteArray &userData)
{
    return DecodeUserData(userData.constData(), int(userData.size()));
}

// Decodes an RSP_UD long frame counted from its first 0x68: the user data
// are positions 6 to L + 3, cut at the end of `frame` when it is shorter.
VariableData DecodeVariableData(const QByteArray &frame);

// English key of the function field ("instantaneous", "maximum", "minimum", "error").
QString FunctionKey(RecordFunction f);
// English key of a record error ("data_truncated", ...), "" for None.
QString RecordErrorKey(RecordError e);

} // namespace meter
