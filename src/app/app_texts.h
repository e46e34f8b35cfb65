#pragma once
// The window's own texts: the status bar's note of a running command and the
// names of the commands in it.

#include "output_texts.h"

#include <QString>
#include <QStringList>

namespace texts {

inline const QString kCommandRunning = QStringLiteral("Befehl läuft: %1");
inline const QString kCommandRefused = QStringLiteral("Befehl läuft: %1 (%2 abgelehnt)");
inline const QString kCommandRead = QStringLiteral("Lesen");
inline const QString kCommandWrite = QStringLiteral("Schreiben");
inline const QString kCommandReset = QStringLiteral("Appl.-Reset");
inline const QString kCommandMeterBaud = QStringLiteral("M-Bus-Baudrate");
inline const QString kCommandFreeze = QStringLiteral("Freeze");
inline const QString kCommandRtc = QStringLiteral("RTC-Kalibrationsmodus");
inline const QString kCommandPort = QStringLiteral("COM-Port");

} // namespace texts

namespace texts {

// The menu bar and its windows.
// The form's controls hold every letter of "Bus" and "Hilfe", and all
// of "Datei" but its I.
inline const QString kMenuFile = QStringLiteral("Date&i");
inline const QString kMenuQuit = QStringLiteral("Beenden");
inline const QString kMenuBus = QStringLiteral("Bus");
inline const QString kMenuOverview = QStringLiteral("Übersicht…");
inline const QString kMenuFindBaud = QStringLiteral("Baudrate suchen");
inline const QString kCommandFindBaud = QStringLiteral("Baudrate suchen");
// The rate found, in baud.
inline const QString kBaudFoundLog = QStringLiteral("Baudrate des Zählers: %1 Baud");
// The PC's rate after a bus window's command set it, in baud.
inline const QString kPcBaudLog = QStringLiteral("Baudrate des PCs: %1 Baud");
inline const QString kMenuHelp = QStringLiteral("Hilfe");
inline const QString kMenuManual = QStringLiteral("Handbuch");
inline const QString kMenuAbout = QStringLiteral("Über qzrmbus");
inline const QString kManualTitle = QStringLiteral("qzrmbus – Handbuch");
inline const QString kAboutTitle = QStringLiteral("Über qzrmbus");
// Version, then commit.
inline const QString kAboutText = QStringLiteral(
    "<p><b>qzrmbus %1</b></p>"
    "<p>M-Bus-Master für den QZR-Energiezähler (EN 13757-2, EN 13757-3)</p>"
    "<p>Commit: %2</p>"
    "<p>Lizenz: GNU General Public License, Version 3 oder später "
    "(GPL-3.0-or-later). Dieses Programm ist freie Software und wird ohne "
    "jede Gewährleistung bereitgestellt; der vollständige Lizenztext steht in "
    "der Datei COPYING und unter "
    "<a href=\"https://www.gnu.org/licenses/gpl-3.0.html\">gnu.org/licenses/gpl-3.0.html</a>.</p>");

} // namespace texts

namespace texts {

// "M-Bus-Übersicht" and the reading of a meter.
inline const QString kCommandSearch = QStringLiteral("Suche");
inline const QString kOverviewTitle = QStringLiteral("M-Bus-Übersicht");
inline const QString kOverviewByPrimary = QStringLiteral("&Primäradressen von");
inline const QString kOverviewTo = QStringLiteral("&bis");
inline const QString kOverviewBySecondary = QStringLiteral("S&ekundäradressen, Maske");
inline const QString kOverviewSearch = QStringLiteral("&Suchen");
inline const QString kOverviewCancel = QStringLiteral("&Abbrechen");
inline const QString kOverviewBadMask = QStringLiteral(
    "Die Maske muss 8 Ziffern der ID (F für jede Ziffer) oder 16 Hex-Zeichen haben.");
inline const QString kOverviewAllRates = QStringLiteral("alle Baud&raten");
inline const QStringList kOverviewColumns = {QStringLiteral("Primäradresse"), kCsvId, kCsvManufacturer,
                                             QStringLiteral("Version"), kCsvMedium, QStringLiteral("Baudrate"),
                                             QStringLiteral("Hinweis")};
// Address, its place in the range, the range's count of addresses, meters
// found (kOverviewFound...), seconds left.
inline const QString kOverviewPrimaryProgress =
    QStringLiteral("Adresse %1 (%2 von %3) – %4 – noch etwa %5 s");
// Address, its place, count, rate in baud, meters found, seconds left.
inline const QString kOverviewRatesProgress =
    QStringLiteral("Adresse %1 (%2 von %3) bei %4 Baud – %5 – noch etwa %6 s");
// Mask, meters found.
inline const QString kOverviewSecondaryProgress = QStringLiteral("Maske %1 – %2");
// Meters found.
inline const QString kOverviewDone = QStringLiteral("Suche beendet – %1");
inline const QString kOverviewCancelled = QStringLiteral("Suche abgebrochen – %1");
inline const QString kOverviewFailed = QStringLiteral("Suche beendet: %1");
// The port, the reason in words, meters found.
inline const QString kOverviewPortFailed = QStringLiteral("Suche abgebrochen: %1: %2 – %3");
// The meters found, each meter counted: a row that stands for several
// meters (a collision, a shared ID) counts two, as at least two are there.
inline const QString kOverviewFound = QStringLiteral("%1 Zähler gefunden");
inline const QString kOverviewFoundAtLeast = QStringLiteral("mindestens %1 Zähler gefunden (%2)");
// The rows standing for several meters.
inline const QString kOverviewCollisionsOne = QStringLiteral("an 1 Adresse antworten mehrere");
inline const QString kOverviewCollisionsMany = QStringLiteral("an %1 Adressen antworten mehrere");
inline const QString kOverviewSharedIdsOne = QStringLiteral("1 ID mehrfach vorhanden");
inline const QString kOverviewSharedIdsMany = QStringLiteral("%1 IDs mehrfach vorhanden");
inline const QString kOverviewBusy = QStringLiteral("Ein anderer Befehl läuft noch.");
inline const QString kOverviewSharedAddress = QStringLiteral("Adresse geteilt – nur per ID wählbar");
// The row of an address where several meters answered at once.
inline const QString kOverviewCollision =
    QStringLiteral("Mehrere Zähler (Kollision) – Sekundärsuche");
inline const QString kOverviewSharedId = QStringLiteral("ID mehrfach – nicht einzeln wählbar");
// The port the row was found on, the form's port now.
inline const QString kOverviewOtherPort = QStringLiteral(
    "Dieser Zähler wurde an %1 gefunden, das Formular ist auf %2 eingestellt.\r\n"
    "Bitte %1 wählen oder an %2 neu suchen.");
inline const QString kOverviewNotAlone = QStringLiteral("Dieser Eintrag ist kein einzeln erreichbarer Zähler.");
// "Alle lesen": every meter of the table in one operation, into one table.
inline const QString kOverviewReadAll = QStringLiteral("Alle &lesen");
inline const QString kCommandReadAll = QStringLiteral("Alle lesen");
// The meter's place, the count of meters, the meters read so far.
inline const QString kOverviewReadProgress = QStringLiteral("Zähler %1 von %2 – %3 gelesen");
// Meters read, the count of meters.
inline const QString kOverviewReadDone = QStringLiteral("Lesen beendet – %1 von %2 Zählern gelesen");
inline const QString kOverviewReadCancelled = QStringLiteral("Lesen abgebrochen – %1 von %2 Zählern gelesen");
// The port, the reason in words, meters read, the count.
inline const QString kOverviewReadPortFailed = QStringLiteral("Lesen abgebrochen: %1: %2 – %3 von %4 Zählern gelesen");
inline const QString kMetersReadTitle = QStringLiteral("M-Bus-Übersicht – alle Zähler gelesen");
inline const QString kMetersReadAddress = QStringLiteral("Adresse");
inline const QString kMetersReadOutcome = QStringLiteral("Ergebnis");
inline const QString kCommandReadMeter = QStringLiteral("Zähler lesen");
// The meter's ID.
inline const QString kReadingTitle = QStringLiteral("Zähler %1 – Ablesung");
inline const QString kReadingAgain = QStringLiteral("&Erneut lesen");
inline const QString kReadingCopy = QStringLiteral("&Kopieren");
inline const QStringList kReadingColumns = {
    QStringLiteral("Telegramm"), QStringLiteral("Speicher"), QStringLiteral("Tarif"), QStringLiteral("Untereinheit"),
    QStringLiteral("Funktion"),  QStringLiteral("Größe"),    QStringLiteral("Wert"),  QStringLiteral("Einheit")};
// Manufacturer, ID, version, medium name, medium byte.
inline const QString kReadingIdentity = QStringLiteral("Hersteller %1, ID %2, Version %3, Medium %4 (%5)");
inline const QString kReadingIncomplete = QStringLiteral(" – unvollständig: Telegramm %1 kam nicht");
inline const QString kReadingMore = QStringLiteral(" – der Zähler hat weitere Datensätze");

} // namespace texts

namespace texts {

// Export of a table.
inline const QString kExport = QStringLiteral("E&xportieren…");
inline const QString kExportTitle = QStringLiteral("Exportieren");
inline const QString kExportFilter = QStringLiteral("CSV (*.csv);;JSON (*.json)");
// Path, reason.
inline const QString kExportFailed = QStringLiteral("%1 kann nicht geschrieben werden: %2");
inline const QString kExportMetersName = QStringLiteral("zaehler.csv");
// The meter's ID.
inline const QString kExportReadingName = QStringLiteral("zaehler-%1.csv");
inline const QString kExportReadingsName = QStringLiteral("zaehler-ablesung.csv");
inline const QString kExportRecordName = QStringLiteral("protokoll.csv");

// The record's view ("Datei › Protokoll…").
inline const QString kMenuRecord = QStringLiteral("Protokoll…");
inline const QString kRecordTitle = QStringLiteral("Protokoll – %1");
inline const QString kRecordId = QStringLiteral("&ID:");
inline const QString kRecordAddress = QStringLiteral("A&dresse:");
inline const QString kRecordOperation = QStringLiteral("&Vorgang:");
inline const QString kRecordOutcome = QStringLiteral("&Ergebnis:");
inline const QString kRecordFrom = QStringLiteral("v&on:");
inline const QString kRecordTo = QStringLiteral("&bis:");
inline const QString kRecordAll = QStringLiteral("alle");
inline const QString kRecordSearch = QStringLiteral("&Suchen");
inline const QStringList kRecordColumns = {
    QStringLiteral("Beginn"),  QStringLiteral("Ende"),     QStringLiteral("Vorgang"),
    QStringLiteral("Adresse"), QStringLiteral("ID"),       QStringLiteral("Ergebnis"),
    QStringLiteral("Meldung"), QStringLiteral("Station"),  QStringLiteral("Benutzer")};
inline const QString kRecordCount = QStringLiteral("%1 Einträge");
inline const QString kRecordLimited = QStringLiteral("die neuesten %1 Einträge – ältere über den Zeitraum");
// The details of an entry.
inline const QString kRecordDetailsStart = QStringLiteral("Beginn: %1, Ende: %2");
inline const QString kRecordDetailsRunning = QStringLiteral("(nicht abgeschlossen)");
inline const QString kRecordDetailsStation =
    QStringLiteral("Station: %1, Benutzer: %2, Programm %3 (%4), Modus: %5");
inline const QString kRecordDetailsPort = QStringLiteral("Schnittstelle: %1 = %2, %3 Baud, Adresse %4");
inline const QString kRecordDetailsMeter = QStringLiteral("Zähler: ID %1, Hersteller %2, Version %3, Medium %4");
inline const QString kRecordDetailsOperation = QStringLiteral("Vorgang: %1 %2");
inline const QString kRecordDetailsOutcome = QStringLiteral("Ergebnis: %1 %2");
inline const QString kRecordDetailsValues = QStringLiteral("Werte:");
inline const QString kRecordDetailsTelegrams = QStringLiteral("Telegramme:");

} // namespace texts

namespace texts {

// Watching a reading's values: the reading view's controls and the watch's
// window.
inline const QString kWatchColumn = QStringLiteral("Beobachten");
inline const QString kWatchIntervalLabel = QStringLiteral("&Intervall:");
inline const QString kWatchIntervalSuffix = QStringLiteral(" s");
inline const QString kWatchStart = QStringLiteral("&Beobachten");
inline const QString kWatchNothingChosen =
    QStringLiteral("Zum Beobachten in der Spalte „Beobachten“ mindestens einen Zahlenwert ankreuzen (Leertaste).");
inline const QString kCommandWatch = QStringLiteral("Beobachten");
// The meter's ID.
inline const QString kWatchTitle = QStringLiteral("Zähler %1 – Beobachten");
inline const QString kWatchStop = QStringLiteral("S&topp");
inline const QString kWatchTime = kCsvTime;
inline const QString kWatchNote = QStringLiteral("Hinweis");
// Readings, seconds between them.
inline const QString kWatchRunning = QStringLiteral("%1 Ablesungen – alle %2 s");
inline const QString kWatchStopped = QStringLiteral("%1 Ablesungen – gestoppt");
// The watch's parameters in the record: the interval in s, the records.
inline const QString kWatchRecordParameters = QStringLiteral("alle %1 s: %2");
// The log line of a read that brought no values: the meter's ID, why.
inline const QString kWatchFailedLog = QStringLiteral("Beobachten, Zähler %1: keine Werte – %2");
inline const QString kWatchRecordMissing = QStringLiteral("Datensatz fehlt in der Antwort");
// The meter's ID.
inline const QString kExportWatchName = QStringLiteral("zaehler-%1-verlauf.csv");

// The station view of a factory series ("Datei › Serie…"); the station's
// own status lines are in series_texts.h.
inline const QString kMenuSeries = QStringLiteral("Serie…");
inline const QString kCommandSeries = QStringLiteral("Serie");
inline const QString kSeriesCaption = QStringLiteral("Serie");
inline const QString kSeriesOpenCaption = QStringLiteral("Serienprofil öffnen");
inline const QString kSeriesProfileFilter = QStringLiteral("Serienprofile (*.ini);;Alle Dateien (*)");
// %1 the series' name.
inline const QString kSeriesTitle = QStringLiteral("Serie %1");
inline const QString kSeriesValue = QStringLiteral("Wert");
inline const QString kSeriesValueText = QStringLiteral("Inhalt");
inline const QString kSeriesIds = QStringLiteral("IDs");
inline const QString kSeriesIdRange = QStringLiteral("%1 – %2");
inline const QString kSeriesNextId = QStringLiteral("Nächste ID: %1");
inline const QString kSeriesNoIdLeft = QStringLiteral("Keine ID mehr frei");
// Programmed, failed or unknown, left.
inline const QString kSeriesCounts = QStringLiteral("Programmiert: %1 · Fehler: %2 · Übrig: %3");
inline const QString kSeriesCount = QStringLiteral("&Anzahl:");
inline const QString kSeriesUnlimited = QStringLiteral("unbegrenzt");
inline const QString kSeriesPrint = QStringLiteral("Etiketten &drucken");
// %1 the folder the label PDFs go to.
inline const QString kSeriesLabelsIn = QStringLiteral("Etiketten: %1");
// Appended to the profile's file name for its labels' folder.
inline const QString kSeriesLabelFolderSuffix = QStringLiteral("-etiketten");
// %1 the printer.
inline const QString kSeriesPrintFailed = QStringLiteral("Drucker %1 nicht bereit");
inline const QString kSeriesMeterId = QStringLiteral("ID");
inline const QString kSeriesMeterOutcome = QStringLiteral("Ergebnis");
inline const QString kSeriesMeterNote = QStringLiteral("Etikett / Hinweis");
inline const QString kSeriesStart = QStringLiteral("&Start");
inline const QString kSeriesCancel = QStringLiteral("Abbrechen");
// The station's steps in the log: %1 the series, %2 the status line.
inline const QString kSeriesLog = QStringLiteral("Serie %1: %2");

} // namespace texts
