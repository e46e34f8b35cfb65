#pragma once
// Output of decoded EN 13757-3 records for the front ends: German log lines
// for the window ("Energie: 37351 kWh") and JSON objects for the CLI's
// `records` array. Pure; the front ends only place what comes back.

#include "mbus_records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace meter {

// A text from a meter as a terminal or a log pane may show it: control
// characters (C0, DEL, C1) as \x1B, a backslash doubled, so that a meter's
// text cannot fake a line or drive the terminal.
QString EscapedControls(const QString &text);

// German name of a medium byte of the fixed header ("Wärme (Vorlauf)",
// "Wasser", "Elektrizität", ...); "unbekannt" for reserved codes.
QString MediumName(uint8_t medium);

// The identity of a long header as one line:
// "Hersteller: ABC, ID: 12345678, Version: 01, Medium: Wasser (07)".
// Empty for a structure without the long header.
QString HeaderLogLine(const VariableDataHeader &header);

// What a record is, in German, with what sets it apart in parentheses (the
// meaning a VIFE adds, a function other than instantaneous, storage, tariff
// and subunit where not 0): "Volumen (Speicher 1, Tarif 2)".
QString RecordName(const DataRecord &record);

// One record as a German line: name, in parentheses what sets it apart
// (function other than instantaneous, storage, tariff and subunit where not 0,
// the meaning a VIFE adds), the value in a display unit (energies in kWh or
// GJ, powers in kW or GJ/h, volumes in m³), a decimal comma:
// "Energie: 37351 kWh", "Volumen (Speicher 1, Tarif 2): 561,08 m³". A
// malformed record ends in "[Fehler: ...]"; a value without meaning reads
// "ungültig".
QString RecordLogLine(const DataRecord &record);

// One record as the columns of a table: what sets the function apart
// (empty for an instantaneous value), the quantity in German with what a VIFE
// adds, the value in the display unit with a decimal comma (or its date or
// text; "ungültig" without meaning; a fault in brackets) and that unit.
struct RecordColumns {
    QString function;
    QString quantity;
    QString value;
    QString unit;
    // The value as a number in that unit, for a number without a fault:
    // what a chart of the record draws.
    std::optional<double> number;
};
RecordColumns RecordTableColumns(const DataRecord &record);

// What a structure with CI field `ci` as a whole could not give, in words
// ("verschlüsselt oder nicht lesbar"); empty for StructureError::None.
QString StructureErrorText(StructureError error, uint8_t ci);

// The header line (when there is one), a line per record, what the
// structure could not give ("Datensätze: verschlüsselt oder nicht lesbar")
// and "Weitere Datensätze folgen" when the meter has more to send.
QStringList RecordLogLines(const VariableData &data);

// One record for the CLI: `storage`, `tariff`, `subunit`, `function`,
// `quantity`, `value` (number scaled to `unit`, string for texts, dates and
// binary data, null when invalid), `unit`, `dif`, `vif` (upper-case hex of
// the chains), and `error` only on a malformed record.
QJsonObject RecordJson(const DataRecord &record);
QJsonArray RecordsJson(const QList<DataRecord> &records);

} // namespace meter
