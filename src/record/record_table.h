#pragma once
// The record as a table, for every list of it: the command line's --csv and
// the window's view and export. One row per entry; its values and
// telegrams one line each within their cell.

#include "record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace record {

QStringList TableHeader();
QStringList TableRow(const Entry &entry);
// One line per value: "Primäradresse: 5 -> 7, zurückgelesen 7"; a read's
// value as "Energie (Bezug): 12,345 kWh".
QString ValueLine(const Value &value);
// One line per telegram as the log pane shows it: "TX: 10 5B FE 59 16 RX: E5",
// then what became of the try.
QString TelegramLine(const Telegram &telegram);
// The entries as CSV (csv.h), as the bus windows export their tables.
QByteArray TableCsv(const QList<Entry> &entries);

} // namespace record
