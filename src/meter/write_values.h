#pragma once
// The values a write can change, one row each: the only list of them. The
// window's labels and fields, the command line's options and JSON keys, the
// factory mode's lock, the confirmation, the record and the read-back's
// comparison all take a value's description from its row.

#include "meter_response.h"
#include "write_command.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace meter {

// How a value is given and shown.
enum class WriteValueKind {
    Number,   // a decimal number (the primary address)
    Id,       // eight BCD digits, shown as they stand ("00420815")
    Letters,  // three letters, upper case
    DateTime, // type F, "dd.mm.yy_hh:mm"
    Date,     // type G, "dd.mm.yy"
    Energy,   // Wh, shown as kWh with three decimals and a decimal comma
    Choice,   // one item of the row's `items`, by its index
};

// A value as its type holds it: a number (the address, the ID's BCD digits
// as a number, Wh, an item's index), letters or date parts; monostate for a
// value that is absent.
using TypedValue = std::variant<std::monostate, int64_t, QString, DateTimeParts>;

// An answer of the known meter, decoded once for the texts of the values it
// holds and for the read-back's comparisons.
struct HeldValues {
    HeldValues(const TMeterHeader &header, const QByteArray &answer);
    TMeterHeader header;
    IdentityTexts identity;
    MeterValues values;
    MeterData data;
    Characteristics characteristics;
};

struct WriteValueInfo {
    WriteValue value;
    QString label;    // as the window labels its field; also the confirmation's, the record's and a broadcast's note
    QString option;   // the command line's option without "--"; a series profile's key
    QString jsonKey;  // the key a read's JSON shows the value under
    QString control;  // the window's field (object name)
    bool factory;     // behind the write-access value: only the factory mode may change it
    WriteValueKind kind;
    std::span<const std::string_view> items;  // Choice: the items in index order
    // The write asks to change it.
    bool (*given)(const WriteInput &);
    // Its value, given or not; absent for a value without one.
    TypedValue (*get)(const WriteInput &);
    // Gives it (or not) with `typed`; monostate gives it without a value.
    void (*set)(WriteInput &, bool given, const TypedValue &typed);
    // As the meter holds it, in the form WrittenText shows.
    QString (*held)(const HeldValues &);
    // A read-back holds it as `sent` carried it.
    bool (*taken)(const WriteInput &sent, const HeldValues &readBack);
};

// Every value, in the order of WriteValue: the telegram's rows and the
// read-back's comparison.
std::span<const WriteValueInfo> WriteValueTable();
const WriteValueInfo &Describe(WriteValue value);

// The value as `in` writes it ("17", "00420815", "4711,042 kWh", "A2",
// "16.12.26_01:30"); empty when it has none.
QString WrittenText(const WriteValueInfo &info, const WriteInput &in);
// The same text for a typed value of `info`'s kind.
QString ValueText(const WriteValueInfo &info, const TypedValue &typed);

// The labels of `values`, joined by ", ", as a message lists them.
QString LabelList(const QList<WriteValue> &values);

// The values `in` asks to change, in the order of WriteValue.
QList<WriteValue> GivenValues(const WriteInput &in);
// The values among `changed` that the read-back answer does not hold as
// `sent` carried them.
QList<WriteValue> NotTaken(const QList<WriteValue> &changed, const WriteInput &sent, const HeldValues &readBack);

// The identification number of a header, its BCD digits as they stand;
// nullopt for a header without one.
std::optional<uint32_t> IdOf(const TMeterHeader &header);

// Wh as kWh with three decimals and a decimal comma: "4711,042 kWh".
QString EnergyText(int64_t wattHours);

} // namespace meter
