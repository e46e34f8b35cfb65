#pragma once
// The output layer's own texts (German): the columns that name a meter in
// the tables and CSV of the bus windows.

#include <QString>

namespace texts {

// The meter's columns as the overview's table and the front of a reading's
// and a watch's CSV name them.
inline const QString kCsvId = QStringLiteral("ID");
inline const QString kCsvManufacturer = QStringLiteral("Hersteller");
inline const QString kCsvMedium = QStringLiteral("Medium");
inline const QString kCsvTime = QStringLiteral("Zeit");
inline const QString kCsvTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

} // namespace texts
