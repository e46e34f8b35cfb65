#pragma once
// The label's user-visible texts (German).

#include <QString>

namespace label::texts {

inline const QString kSeries = QStringLiteral("Serie");
inline const QString kId = QStringLiteral("ID");
inline const QString kManufacturer = QStringLiteral("Hersteller");
inline const QString kFabricationDate = QStringLiteral("Fabrikationsdatum");
inline const QString kRatedCurrent = QStringLiteral("Nennstrom");
inline const QString kInputVoltage = QStringLiteral("Eingangsspannung");
inline const QString kDeviceType = QStringLiteral("Gerätetyp");

// %1: the file, %2: the reason.
inline const QString kPdfNotWritten = QStringLiteral("Etikett %1 lässt sich nicht schreiben: %2");
// %1: the system's reason.
inline const QString kPdfNotCreated = QStringLiteral("die Datei lässt sich nicht anlegen (%1)");
inline const QString kBadId = QStringLiteral("die ID hat mehr als 8 Ziffern");

} // namespace label::texts
