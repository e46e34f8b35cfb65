#pragma once
// Results as text: a read as labelled lines (as qzrmbus-cli prints them),
// decoded records as German lines (the window's log and the CLI), and the
// escaping that keeps a meter's text from faking a line. Pure functions of
// the answer and its header. The JSON output is in output_json.h.

#include "mbus_frame.h"
#include "mbus_records.h"
#include "mbus_types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace output {

// Two hexadecimal digits, as the windows show a version or a medium byte.
QString Hex2(uint8_t value);
// A medium by its name and byte: "Elektrizität (02)".
QString MediumText(uint8_t medium);

// A text from a meter as a terminal or a log pane may show it: control
// characters (C0, DEL, C1) as \x1B, a backslash doubled, so that a meter's
// text cannot fake a line or drive the terminal.
QString EscapedControls(const QString &text);

// The identity of a long header as one line:
// "Hersteller: ABC, ID: 12345678, Version: 01, Medium: Wasser (07)".
// Empty for a structure without the long header.
QString HeaderLogLine(const meter::VariableDataHeader &header);

// One record as a German line: its name (meter::RecordName), the value in
// a display unit with a decimal comma, its faults in brackets:
// "Energie: 37351 kWh", "Volumen (Speicher 1, Tarif 2): 561,08 m³". A
// malformed record ends in "[Fehler: ...]"; a value without meaning reads
// "ungültig".
QString RecordLogLine(const meter::DataRecord &record);

// The header line (when there is one), a line per record, what the
// structure could not give ("Datensätze: verschlüsselt oder nicht lesbar")
// and "Weitere Datensätze folgen" when the meter has more to send.
QStringList RecordLogLines(const meter::VariableData &data);

// The identity header of an answer: manufacturer, generation, ID, primary
// address and status byte, one labelled line each (what a read of an
// unrecognised meter prints).
QString IdentityText(const TMeterHeader &header);

// Everything the window shows after a read of the known meter: the identity
// lines, the six error flags, clock, energies, powers, due dates,
// fabrication date and characteristics, with the window's texts.
QString MeterText(const TMeterHeader &header, const QByteArray &answer);

// The data records of a read, joined over every telegram it took.
struct ReadRecords {
    QList<meter::DataRecord> records;
    // Why the first answer gave no records at all (not a variable data
    // structure, encrypted, header cut short); None otherwise.
    meter::StructureError error = meter::StructureError::None;
    uint8_t ci = 0;           // the first answer's CI field
    int telegrams = 0;        // answers read
    bool moreRecords = false; // the limit of telegrams stopped a meter that had more
    // A follow-up telegram never came: the number of the one missing (from 1).
    bool complete = true;
    int failedTelegram = 0;
    // The meter answered with its application error (CI 0x70) and this code.
    std::optional<uint8_t> applicationError;
};
// The records of every telegram in order; the bare DIF 0x1F that ends a
// telegram with more to follow is left out.
ReadRecords JoinRecords(const QList<meter::VariableData> &telegrams, bool moreRecords);

// The lines a read prints after the identity or the known meter's fields:
// the medium, how many telegrams were read (and whether the limit cut the
// read short), the number of records and one indented line per record
// ("  Energie: 12,345 kWh").
QString RecordsText(const TMeterHeader &header, const ReadRecords &records);

// The first line of a meter's block in a read of several meters: by its
// primary address, or by the secondary address it was selected by.
QString MeterHeading(std::optional<uint8_t> primary, const QString &selection);
// The last line of that block: "gelesen", or the failure's message.
QString OutcomeLine(const QString &failure);

} // namespace output
