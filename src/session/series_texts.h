#pragma once
// The texts of a factory series, shared by the command line's `serie` and
// the window's station view: the station's status line, the profile's
// refusals, the outcome of each meter.

#include <QString>

namespace texts {

// The station's status, one line, large in the window.
inline const QString kSeriesConnect = QStringLiteral("Zähler anschließen");
// %1 the series ID being written.
inline const QString kSeriesProgramming = QStringLiteral("Programmiere %1…");
inline const QString kSeriesDone = QStringLiteral("Fertig: %1 – Zähler abnehmen");
// %1 the ID the meter carries.
inline const QString kSeriesAlreadyProgrammed = QStringLiteral("%1 bereits programmiert – Zähler abnehmen");
inline const QString kSeriesSeveralMeters =
    QStringLiteral("Mehrere Zähler antworten – nur einen Zähler anschließen");
// %1 the ID (or the meter's own where none was taken), %2 why.
inline const QString kSeriesFailed = QStringLiteral("Fehler bei %1: %2 – Zähler abnehmen");
inline const QString kSeriesRemove = QStringLiteral("Zähler abnehmen");
inline const QString kSeriesCancelled = QStringLiteral("Abgebrochen");
inline const QString kSeriesAllDone = QStringLiteral("Serie beendet: %1 Zähler programmiert");
// The record's note on a meter step that needed no ID.
inline const QString kSeriesRecordAlready = QStringLiteral("bereits programmiert");
inline const QString kSeriesRecordParameters = QStringLiteral("Serie %1");
// A meter that is not the known meter answered.
inline const QString kSeriesUnknownMeter = QStringLiteral("kein Zähler des bekannten Typs");
inline const QString kSeriesLabelFailed = QStringLiteral("Etikett nicht geschrieben: %1");

// The profile's refusals; %1 the file.
inline const QString kProfileUnreadable = QStringLiteral("Serienprofil %1 nicht lesbar: %2");
inline const QString kProfileMissingKey = QStringLiteral("Serienprofil %1: [%2] %3= fehlt");
// %2 section, %3 key, %4 the value, %5 what is accepted.
inline const QString kProfileBadValue = QStringLiteral("Serienprofil %1: [%2] %3=%4 ungültig (erlaubt %5)");
inline const QString kProfileUnknownKey = QStringLiteral("Serienprofil %1: [Werte] %2 ist kein Wert (erlaubt %3)");
// A value the series gives itself; %2 the key, %3 where it is set instead.
inline const QString kProfileSeriesOwn = QStringLiteral("Serienprofil %1: [Werte] %2 vergibt die Serie (%3)");
// A value the meter's checks refuse; %2 their message.
inline const QString kProfileRefused = QStringLiteral("Serienprofil %1: %2");
inline const QString kProfileNothingToWrite = QStringLiteral("Serienprofil %1: [Werte] nennt keinen Wert");
inline const QString kProfileFactoryOnly =
    QStringLiteral("Serienprofil %1: %2 nur im Werksmodus (Werkszugangscode nötig)");
inline const QString kRangeSeriesIds = QStringLiteral("erste-letzte, je 8 Ziffern, erste ≤ letzte");
inline const QString kRangeLabelMm = QStringLiteral("10 bis 300 mm");
inline const QString kRangeSeriesName = QStringLiteral("ein Name");

} // namespace texts
