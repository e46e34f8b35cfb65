#pragma once
// Every text the user sees from the meter commands, in one place and one
// type: message texts and their captions, the log pane's headers, and the
// messages and confirmations of the command line (its help texts and output
// labels stay in its option and output tables). The window shows a message
// in a box (CR LF breaks the lines); the command line prints it as
// "<caption>: <text>".

#include <QString>

namespace texts {

// --- Communication log ------------------------------------------------------
inline const QString kLogTxHeader = QStringLiteral("TX-Puffer:");
inline const QString kLogRxHeader = QStringLiteral("RX-Puffer:");

// --- Captions -----------------------------------------------------------------
inline const QString kAbortCaption = QStringLiteral("Abbruch");
inline const QString kWriteErrorCaption = QStringLiteral("Schreibabbruch bei Eingabe-Fehler");
inline const QString kPortWriteErrorCaption = QStringLiteral("Schreibfehler");
inline const QString kTimeoutCaption = QStringLiteral("Empfangs Timeout");

// --- The address of the next exchange ------------------------------------------
inline const QString kAddressInvalidMessage =
    QStringLiteral("M-Bus Adresse ungültig! Gültiger Bereich 0..250 oder 254 (255)");

// --- Outcome of an exchange -----------------------------------------------------
inline const QString kPortWriteErrorMessage = QStringLiteral("Fehler beim Schreiben auf COM-Port");
inline const QString kTimeoutMessage = QStringLiteral(
    "Keine Antwort vom Gerät.\r\nM-Bus Verdrahtung, COM-Port, Baudrate\r\nund M-Bus Adresse überprüfen!");
// Answers came, but none was readable: at a primary address several meters
// answering at once garble each other.
inline const QString kCollisionMessage = QStringLiteral(
    "Antwort unlesbar: mehrere Zähler haben möglicherweise gleichzeitig geantwortet.\r\n"
    "M-Bus Adressen der Zähler überprüfen!");
inline const QString kCommErrorMessage = QStringLiteral("Kommunikationsfehler");
inline const QString kUnknownDeviceMessage = QStringLiteral("Unbekanntes Gerät!");
// In front of the message of a port failure (ECommError).
inline const QString kSerialErrorPrefix = QStringLiteral("Schnittstellenfehler: ");

// --- Input checks of the write, in their order ------------------------------------
inline const QString kPAdrMessage =
    QStringLiteral("M-Bus Primäradresse zu gross oder nicht gesetzt! Gültiger Bereich 0..250");
inline const QString kIdMessage = QStringLiteral("M-Bus ID nicht gesetzt! Gültiger Bereich 00000000..99999999");
inline const QString kHerstellerMessage = QStringLiteral("Hersteller fehlerhaft oder nicht gesetzt!");
inline const QString kFdaMessage = QStringLiteral("Fabrikationsdatum fehlerhaft oder nicht gesetzt!");
inline const QString kAzpMessage = QStringLiteral("Aktueller Zeitpunkt fehlerhaft oder nicht gesetzt!");
inline const QString kAebMessageA1 =
    QStringLiteral("Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0..999999999");
inline const QString kAebMessage =
    QStringLiteral("Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0..99999999");
inline const QString kAeaMessageA1 =
    QStringLiteral("Abgabeenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0..999999999");
inline const QString kAeaMessage =
    QStringLiteral("Abgabeenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0..99999999");
inline const QString kNstMessage = QStringLiteral("Nächster Stichtag fehlerhaft oder nicht gesetzt!");

// --- A write to the broadcast address 255 ------------------------------------------
// The rows a broadcast leaves out, named as the window labels their fields.
inline const QString kRowPrimaryAddress = QStringLiteral("Primäradresse");
inline const QString kRowId = QStringLiteral("ID/Sek.-Adr.");
inline const QString kRowManufacturer = QStringLiteral("Hersteller");
inline const QString kRowFabricationDate = QStringLiteral("Fert.-Datum");
inline const QString kRowImportEnergy = QStringLiteral("Energie (Bezug)");
inline const QString kRowExportEnergy = QStringLiteral("Energie (Abgabe)");
inline const QString kRowCharacteristics = QStringLiteral("Merkmale");
// Logged ahead of the telegram; %1 lists the rows left out.
inline const QString kBroadcastLeftOut = QStringLiteral(
    "Adresse 255 (alle Zähler): nicht gesendet: %1 (jeder Zähler erhielte denselben Wert)");
inline const QString kBroadcastNothingToWrite = QStringLiteral(
    "An Adresse 255 (alle Zähler) werden nur Zeitpunkt und nächster Stichtag geschrieben;\r\n"
    "keiner von beiden ist zum Schreiben freigegeben.");

// --- Read at the broadcast address -----------------------------------------------
inline const QString kReadBroadcastLog =
    QStringLiteral("Lesen an Adresse 255 (Broadcast): kein Zähler antwortet, die Zählerwerte wurden gelöscht.");

// --- A command while another one runs (status bar) ----------------------------------
inline const QString kCommandRunning = QStringLiteral("Befehl läuft: %1");
inline const QString kCommandRefused = QStringLiteral("Befehl läuft: %1 (%2 abgelehnt)");
inline const QString kCommandRead = QStringLiteral("Lesen");
inline const QString kCommandWrite = QStringLiteral("Schreiben");
inline const QString kCommandReset = QStringLiteral("Appl.-Reset");
inline const QString kCommandMeterBaud = QStringLiteral("M-Bus-Baudrate");
inline const QString kCommandFreeze = QStringLiteral("Freeze");
inline const QString kCommandRtc = QStringLiteral("RTC-Kalibrationsmodus");
inline const QString kCommandPort = QStringLiteral("COM-Port");

// --- Write-access value -------------------------------------------------------------
// A value that is not eight hex digits; `origin` says where it was given
// ("in <file>, [Data] WriteAccess", "für --write-access").
inline QString WriteAccessInvalid(const QString &origin, const QString &value)
{
    return QStringLiteral("Ungültiger Schreibzugriffswert %1: %2 (8 Hex-Ziffern)").arg(origin, value);
}
// Follows that text where a write that carries factory values is refused.
inline const QString kFactoryWriteLocked =
    QStringLiteral("Werkswerte werden erst nach der Korrektur geschrieben.");

// --- Configuration file ----------------------------------------------------------------
inline const QString kConfigNotWritten = QStringLiteral("Konfigurationsdatei konnte nicht geschrieben werden:\n");

// --- Command line ------------------------------------------------------------
inline const QString kCliMoreHelp = QStringLiteral("\nMehr mit: %1 %2 --help");
inline const QString kCliNoPort = QStringLiteral("Keine Schnittstelle angegeben (--port).");
inline const QString kCliBadBaud = QStringLiteral("Ungültige Baudrate für --baud: %1 (erlaubt 300, 2400, 9600)");
inline const QString kCliReadBroadcast = QStringLiteral("Lesen an Adresse 255 (Broadcast) ist nicht möglich, kein Zähler antwortet.");
inline const QString kCliBadChoice = QStringLiteral("Ungültiger Wert für --%1: %2 (erlaubt %3)");
inline const QString kCliWriteAccessOrigin = QStringLiteral("für --write-access");
inline const QString kCliBadValue = QStringLiteral("Ungültiger Wert für --%1: %2 (erlaubt %3)");
inline const QString kCliInterrupted = QStringLiteral("Abgebrochen durch %1: %2 beendet, Schnittstelle geschlossen.");
inline const QString kCliRangeConfigAddress = QStringLiteral("0..250, 254 oder 255");
inline const QString kCliRangeTimeout = QStringLiteral("1..60000 ms");
inline const QString kCliRangeRetries = QStringLiteral("0..9");
inline const QString kCliRangeMaxTelegrams = QStringLiteral("1..255");
inline const QString kCliVersion = QStringLiteral("%1 %2 (Commit %3)");
inline const QString kCliBadIni = QStringLiteral("Konfigurationsdatei %1 nicht verwendbar: %2");
inline const QString kCliIniMissing = QStringLiteral("nicht vorhanden");
inline const QString kCliIniDirectory = QStringLiteral("ist ein Verzeichnis");
inline const QString kCliIniUnreadable = QStringLiteral("nicht lesbar (%1)");
inline const QString kCliIniBinary = QStringLiteral("keine Textdatei");
inline const QString kCliIniSyntax = QStringLiteral("Zeile %1 ist weder [Abschnitt], Schlüssel=Wert noch Kommentar");
inline const QString kCliRangeAddress = QStringLiteral("0..250");
inline const QString kCliRangeId = QStringLiteral("1 bis 8 Ziffern, 00000000..99999999");
inline const QString kCliRangeDateTime = QStringLiteral("TT.MM.JJ_hh:mm oder now");
inline const QString kCliRangeDate = QStringLiteral("TT.MM.JJ oder now");
inline const QString kCliRangeEnergy = QStringLiteral("0..999999.999 kWh, bis zu 3 Nachkommastellen, ohne Vorzeichen");
inline const QString kCliRangeManufacturer = QStringLiteral("drei Buchstaben A..Z");
inline const QString kCliEnergyTooLarge = QStringLiteral("%1 zu gross! Gültiger Bereich 0..%2 kWh");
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
inline const QString kCliNoMeterFound = QStringLiteral("Kein Zähler gefunden (Adressen %1..%2).");
// Secondary addressing.
inline const QString kCliRangeSecondary = QStringLiteral("8 Ziffern der ID oder 16 Hex-Ziffern: ID, Hersteller, Version, "
    "Medium; F als Platzhalter");
inline const QString kCliSecondaryAndRange = QStringLiteral("--secondary und --range schließen einander aus.");
inline const QString kCliSecondaryAndAddress = QStringLiteral("--secondary und --address schließen einander aus.");
inline const QString kCliNotSelected = QStringLiteral("Abbruch: Kein Zähler hat die Auswahl der Sekundäradresse %1 quittiert.");
inline const QString kCliSelectionCollision = QStringLiteral("Abbruch: Kollision bei Sekundäradresse %1: mehrere Zähler haben "
    "geantwortet, keine Antwort war lesbar.");
inline const QString kCliSecondaryScanProgress = QStringLiteral("\rSuche Sekundäradresse %1, gefunden: %2");
inline const QString kCliSecondaryScanHeader = QStringLiteral("ID        Hersteller  Version  Medium  Primäradresse");
inline const QString kCliSharedId = QStringLiteral("Mehrere Zähler mit der ID %1: einzeln nicht auswählbar.");
inline const QString kCliNoSecondaryFound = QStringLiteral("Kein Zähler gefunden (Sekundäradresse %1).");

} // namespace texts
