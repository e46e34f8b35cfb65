#pragma once
// Decoded EN 13757-3 records in German words: what a record is, its value
// in a display unit with a decimal comma, what went wrong with it, and the
// name of a medium. Pure; the session names a read's values with them, the
// output layer builds its lines and tables from them.

#include "mbus_records.h"

#include <QString>

#include <optional>

namespace meter {

// German name of a medium byte of the fixed header ("Wärme (Vorlauf)",
// "Wasser", "Elektrizität", ...); "unbekannt" for reserved codes.
QString MediumName(uint8_t medium);

// What a record is, in German, with what sets it apart in parentheses (the
// meaning a VIFE adds, a function other than instantaneous, storage, tariff
// and subunit where not 0): "Volumen (Speicher 1, Tarif 2)".
QString RecordName(const DataRecord &record);

// The value of a record in a display unit (energies in kWh or GJ, powers
// in kW or GJ/h, volumes in m³) with a decimal comma: "561,08 m³"; a date
// in German notation, a text as the meter sent it; "ungültig" for a value
// without meaning.
QString RecordValueText(const DataRecord &record);

// What went wrong with a record, each in brackets behind a blank: the
// meter's own error code (" [Fehlercode des Zählers: 3]") and a fault of
// the record (" [Fehler: Datenfeld unvollständig]"); empty for neither.
QString RecordFaultText(const DataRecord &record);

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

} // namespace meter
