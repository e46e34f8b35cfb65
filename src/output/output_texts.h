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

// A meter's block in a read of several: its first line, by primary or
// secondary address, and its last, what became of it.
inline const QString kMeterAtAddress = QStringLiteral("Zähler an Adresse %1:");
inline const QString kMeterBySecondary = QStringLiteral("Zähler mit Sekundäradresse %1:");
inline const QString kMeterOutcome = QStringLiteral("Ergebnis:                   %1");
inline const QString kMeterRead = QStringLiteral("gelesen");

} // namespace texts
