#pragma once
// Text output of a read: the window's texts as labelled lines, as
// qzrmbus-cli prints them. Pure functions of the answer and its header. The
// JSON output is in output_json.h.

#include "mbus_frame.h"
#include "mbus_records.h"
#include "mbus_types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace output {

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

} // namespace output
