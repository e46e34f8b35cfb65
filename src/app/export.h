#pragma once
// Export of the bus windows' tables and the record's list: the file is
// chosen in a dialog that starts in the folder of the last export, kept in
// the configuration file's own section. What is written comes from the
// output layer: CSV (output_csv.h) or the command line's JSON
// (output_json.h).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QTableWidget;
class QWidget;

// Section and key of the configuration file where the folder is kept.
inline constexpr QLatin1String kExportSection("Export");
inline constexpr QLatin1String kExportFolder("Folder");

// When set, asked instead of the file dialog: the folder it starts in and
// the file name suggested; returns the chosen path, empty for none.
using SaveFileFunction = std::function<QString(const QString &folder, const QString &suggested)>;
extern SaveFileFunction SaveFileHook;

// Asks where to export (CSV or JSON) and writes the file: `csv` or `json`
// by the chosen file's suffix (".json" is JSON, anything else CSV). The
// folder is remembered in the configuration file `iniFileName`; no other
// key of it changes. A file that cannot be written is reported. False when
// nothing was written.
// A table's cells as CSV (output_csv.h) under `header`, as shown.
QByteArray TableCsv(const QTableWidget *table, const QStringList &header);

bool ExportTable(QWidget *parent, const QString &iniFileName, const QString &suggestedName, const QByteArray &csv,
                 const QByteArray &json);
