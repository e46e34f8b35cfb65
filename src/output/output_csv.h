#pragma once
// CSV as German spreadsheets read it, for every table the program exports:
// the bus windows' and the record's list, and the command line's --csv.

#include "mbus_frame.h"
#include "record.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>

namespace output {

// UTF-8 with a byte order mark (so that a spreadsheet takes it as UTF-8),
// the header line first, fields separated by ';', lines ended by CR LF; a
// field holding ';', '"' or a line break is quoted, its quotes doubled.
// Values are taken as the tables show them (decimal comma).
QByteArray CsvBytes(const QStringList &header, const QList<QStringList> &rows);
// The same line by line, for a table written as it is read: the byte order
// mark, then one line at a time.
inline constexpr char kCsvByteOrderMark[] = "\xEF\xBB\xBF";
QByteArray CsvLine(const QStringList &fields);
// One line as text, for a stream that encodes it as UTF-8 itself.
QString CsvLineText(const QStringList &fields);

// The first columns of the CSV of a reading and of a watch: the meter (ID,
// manufacturer, medium) and the time of the reading, on every line, so
// that each line says alone what it is and the file stays one table.
QStringList MeterCsvColumns();
QStringList MeterCsvCells(const TMeterHeader &header, const QDateTime &time);

// The record's entries as the table of record_table.h.
QByteArray RecordCsv(const QList<record::Entry> &entries);

} // namespace output
