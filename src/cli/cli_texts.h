#pragma once
// The command line's own messages and confirmations; its help texts and
// output labels stay in its option and output tables. Printed as one line
// each; a window text shared with it comes from texts.h.

#include "texts.h"

#include <QString>

namespace texts {

inline const QString kCliMoreHelp = QStringLiteral("\nMehr mit: %1 %2 --help");
inline const QString kCliNoPort = QStringLiteral("Keine Schnittstelle angegeben (--port).");
inline const QString kCliBadBaud = QStringLiteral("Ungültige Baudrate für --baud: %1 (erlaubt 300, 2400, 9600, auto)");
inline const QString kCliBadScanBaud = QStringLiteral("Ungültige Baudrate für --baud: %1 (erlaubt 300, 2400, 9600, all)");
inline const QString kCliAutoAndSecondary = QStringLiteral("--baud auto und --secondary schließen sich aus: die Auswahl gilt nur bei einer Baudrate.");
inline const QString kCliRateFound = QStringLiteral("Baudrate des Zählers: %1");
inline const QString kCliReadBroadcast = QStringLiteral("Lesen an Adresse 255 (Broadcast) ist nicht möglich, kein Zähler antwortet.");
inline const QString kCliWriteAccessOrigin = QStringLiteral("für --write-access");
inline const QString kCliBadValue = QStringLiteral("Ungültiger Wert für --%1: %2 (erlaubt %3)");
inline const QString kCliRangeOutcome = QStringLiteral("ok, fehler, abgelehnt, abgebrochen, unbekannt");
inline const QString kCliRangeTime = QStringLiteral(
    "ISO 8601: Datum, auch mit Uhrzeit (Stunden:Minuten, auch :Sekunden) und Z oder Versatz, "
    "z. B. 2026-12-16, 2026-12-16T08:00, 2026-12-16T08:00:30Z oder 2026-12-16T08:00+01:00");
inline const QString kCliJsonAndCsv = QStringLiteral("--json und --csv schließen sich aus.");
inline const QString kCliInterrupted = QStringLiteral("Abgebrochen durch %1: %2 beendet, Schnittstelle geschlossen.");
inline const QString kCliRangeConfigAddress = QStringLiteral("0..250, 254 oder 255");
inline const QString kCliRangeTimeout = QStringLiteral("1..60000 ms");
inline const QString kCliRangeRetries = QStringLiteral("0..9");
inline const QString kCliRangeMaxTelegrams = QStringLiteral("1..255");
inline const QString kCliVersion = QStringLiteral("%1 %2 (Commit %3)");
inline const QString kCliModuleMissing = QStringLiteral("Programmteil für die Befehle nicht ladbar: %1");
inline const QString kCliBadIni = QStringLiteral("Konfigurationsdatei %1 nicht verwendbar: %2");
// The energy, its range (meter::EnergyRangeText).
inline const QString kCliEnergyTooLarge = QStringLiteral("%1 zu gross! ") + kValidRange + QStringLiteral("%2");
inline const QString kCliImportEnergy = QStringLiteral("Bezugsenergie");
inline const QString kCliExportEnergy = QStringLiteral("Abgabeenergie");
inline const QString kCliNothingToWrite = QStringLiteral("Kein Wert zum Schreiben angegeben.");
inline const QString kCliWriteBroadcast = QStringLiteral("Schreiben an Adresse 255 (Broadcast) ist nicht möglich: ohne Antwort kann nichts vorher gelesen werden.");
inline const QString kCliNotTaken = QStringLiteral("Abbruch: geschrieben, aber nicht übernommen: %1");
inline const QString kCliWrittenVerified = QStringLiteral("Daten geschrieben und zurückgelesen, der Zähler hat sie übernommen.");
inline const QString kCliWritten = QStringLiteral("Daten geschrieben, der Zähler hat quittiert.");
inline const QString kCliResetDone = QStringLiteral("Application Reset quittiert.");
inline const QString kCliResetBroadcast = QStringLiteral("Application Reset an alle Zähler gesendet (Broadcast, ohne Quittung).");
inline const QString kCliFreezeSent = QStringLiteral("Freeze an alle Zähler gesendet.");
inline const QString kCliBadMeterBaud = QStringLiteral("Ungültige M-Bus-Baudrate: %1 (erlaubt 300, 2400, 9600)");
inline const QString kCliMeterBaudSet = QStringLiteral("M-Bus-Baudrate des Zählers auf %1 gestellt; weiter mit --baud %1.");
inline const QString kCliRtcOnOff = QStringLiteral("rtc erwartet on oder off, nicht: %1");
inline const QString kCliRtcMode = QStringLiteral("RTC-Kalibrationsmodus");
inline const QString kCliRtcOn = QStringLiteral("RTC-Kalibrationsmodus ein.");
inline const QString kCliRtcOff = QStringLiteral("RTC-Kalibrationsmodus aus (Application Reset).");
inline const QString kCliSentBroadcast = QStringLiteral("An alle Zähler gesendet (Broadcast, ohne Quittung).");
inline const QString kCliBadRange = QStringLiteral("Ungültiger Adressbereich für --range: %1 (innerhalb 0..250, z. B. 0-250)");
inline const QString kCliFactoryOnly = QStringLiteral("%1 nur im Werksmodus möglich: Werkszugangscode fehlt oder ist falsch "
    "(--factory-code, %2 oder [Data] User der INI-Datei).");
inline const QString kCliMeterBaudBroadcast = QStringLiteral("M-Bus-Baudrate %1 an alle Zähler gesendet (Broadcast, ohne Quittung); weiter mit "
    "--baud %1.");
inline const QString kCliScanProgress = QStringLiteral("\rSuche Adresse %1 (%2..%3), gefunden: %4");
inline const QString kCliScanHeader = QStringLiteral("Adresse  ID        Hersteller  Generation");
// scan --baud all: each row ends with the rate the meter answered at.
inline const QString kCliScanRatesHeader = QStringLiteral("Adresse  ID        Hersteller  Generation  Baudrate");
inline const QString kCliScanRatesProgress = QStringLiteral("\rSuche bei %5 Baud Adresse %1 (%2..%3), gefunden: %4");
// A row of the scan for an address where several meters answered at once.
inline const QString kCliScanCollision = QStringLiteral("%1  Kollision: mehrere Zähler haben gleichzeitig geantwortet");
inline const QString kCliNoMeterFound = QStringLiteral("Kein Zähler gefunden (Adressen %1..%2).");
// Secondary addressing.
inline const QString kCliRangeSecondary = QStringLiteral("8 Ziffern der ID oder 16 Hex-Ziffern: ID, Hersteller, Version, "
    "Medium; F als Platzhalter");
inline const QString kCliSecondaryAndRange = QStringLiteral("--secondary und --range schließen einander aus.");
inline const QString kCliSecondaryAndAddress = QStringLiteral("--secondary und --address schließen einander aus.");
inline const QString kCliNotSelected = kAbortCaption + QStringLiteral(": ") + kNotSelectedMessage;
inline const QString kCliSelectionCollision = kAbortCaption + QStringLiteral(": ") + kSelectionCollisionMessage;
inline const QString kCliSecondaryScanProgress = QStringLiteral("\rSuche Sekundäradresse %1, gefunden: %2");
inline const QString kCliSecondaryScanHeader = QStringLiteral("ID        Hersteller  Version  Medium  Primäradresse");
inline const QString kCliSharedId = QStringLiteral("Mehrere Zähler mit der ID %1: einzeln nicht auswählbar.");
// A read of several meters.
inline const QString kCliSecondaryNeedsValue = QStringLiteral("Option --secondary braucht einen Wert (adresse).");
inline const QString kCliBadAddressList = QStringLiteral("Ungültiger Teil von --address: %1 (erlaubt Adressen "
    "0..250 und Bereiche von der kleineren zur größeren wie 20-22, durch Kommas getrennt)");
inline const QString kCliAddressTwice = QStringLiteral("Adresse %1 ist in --address mehrfach angegeben.");
inline const QString kCliSecondaryTwice = QStringLiteral("Sekundäradresse %1 ist in --secondary mehrfach angegeben.");
inline const QString kCliAllAndAddress = QStringLiteral("--all und --address schließen einander aus.");
inline const QString kCliAllMaskList = QStringLiteral("--all nimmt mit --secondary eine Maske, keine Liste: %1");
inline const QString kCliAutoAndList = QStringLiteral("--baud auto sucht die Baudrate eines Zählers, nicht mehrerer "
    "(--all oder eine Liste).");
inline const QString kCliNoSecondaryFound = QStringLiteral("Kein Zähler gefunden (Sekundäradresse %1).");
// serie: the station's lines.
inline const QString kCliSerieNoProfile = QStringLiteral("serie braucht --profile <datei>.");
inline const QString kCliRangeCount = QStringLiteral("1..1000000");
// One meter as text: %1 the ID, %2 the outcome, %3 what follows.
inline const QString kCliSerieMeter = QStringLiteral("%1 %2%3");
inline const QString kCliSerieLabel = QStringLiteral(", Etikett %1");
inline const QString kCliSerieState = QStringLiteral(
    "Serie %1: IDs %2-%3, programmiert %4, fehler %5, unbekannt %6, frei %7");
// An ID to review: %1 the ID, %2 its state, %3 the entry, %4 the station.
inline const QString kCliSerieReview = QStringLiteral("  %1 %2 (Eintrag #%3, %4)");
inline const QString kCliSerieIncomplete = QStringLiteral("Serie %1: %2 von %3 Zählern programmiert.");

} // namespace texts
