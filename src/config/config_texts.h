#pragma once
// What is wrong with a configuration file: why a file named on purpose
// cannot be used, and the window's message when it cannot be written.

#include <QString>

namespace texts {

inline const QString kConfigNotWritten = QStringLiteral("Konfigurationsdatei konnte nicht geschrieben werden:\n");
inline const QString kIniMissing = QStringLiteral("nicht vorhanden");
inline const QString kIniDirectory = QStringLiteral("ist ein Verzeichnis");
inline const QString kIniUnreadable = QStringLiteral("nicht lesbar (%1)");
inline const QString kIniBinary = QStringLiteral("keine Textdatei");
inline const QString kIniSyntax = QStringLiteral("Zeile %1 ist weder [Abschnitt], Schlüssel=Wert noch Kommentar");

} // namespace texts
