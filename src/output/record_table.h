#pragma once
// The record as a table, for every list of it: the command line's text and
// --csv, the window's view and export (RecordCsv in output_csv.h). One row
// per entry; its values and telegrams one line each within their cell.

#include "record.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace output {

QStringList RecordTableHeader();
QStringList RecordTableRow(const record::Entry &entry);
// One line per value: "Primäradresse: 5 -> 7, zurückgelesen 7"; a read's
// value as "Energie (Bezug): 12,345 kWh".
QString ValueLine(const record::Value &value);
// One line per telegram as the log pane shows it: "TX: 10 5B FE 59 16 RX: E5",
// then what became of the try.
QString TelegramLine(const record::Telegram &telegram);

} // namespace output
