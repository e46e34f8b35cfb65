#pragma once
// The texts of the meter commands that both front ends show: message texts
// and their captions and the log pane's headers. The window shows a message
// in a box (CR LF breaks the lines); the command line prints it as
// "<caption>: <text>". The window's own texts are in src/app (app_texts.h),
// the command line's in src/cli (cli_texts.h), the configuration file's in
// src/config (config_texts.h), the record's in src/record (record_texts.h),
// the tables' columns in src/output (output_texts.h).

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
// Bytes kept coming until each try's bound: no meter's answer is that long,
// so the line itself is disturbed.
inline const QString kLineDisturbedMessage = QStringLiteral(
    "Antwort ohne Ende: die M-Bus Leitung ist gestört.\r\n"
    "M-Bus Verdrahtung, Pegelwandler und Baudrate überprüfen!");
inline const QString kCommErrorMessage = QStringLiteral("Kommunikationsfehler");
// A search over the baud rates (--baud auto, scan at every rate) on a port
// whose rate the PC cannot set.
inline const QString kRateFixedMessage = QStringLiteral(
    "Baudrate nicht einstellbar: ein tcp://-Gateway überträgt mit der Baudrate seiner eigenen Einrichtung.\r\n"
    "Für die Suche über alle Baudraten ein Gateway mit RFC 2217 (rfc2217://) oder eine serielle Schnittstelle "
    "verwenden!");
// No answer at any of the rates searched.
inline const QString kNoRateMessage = QStringLiteral(
    "Keine Antwort bei 2400, 9600 und 300 Baud.\r\nM-Bus Verdrahtung, COM-Port und M-Bus Adresse überprüfen!");
inline const QString kUnknownDeviceMessage = QStringLiteral("Unbekanntes Gerät!");
// In front of the message of a port failure (PortError).
inline const QString kSerialErrorPrefix = QStringLiteral("Schnittstellenfehler: ");

// --- Input checks of the write, in their order ------------------------------------
inline const QString kPAdrMessage =
    QStringLiteral("M-Bus Primäradresse zu gross oder nicht gesetzt! Gültiger Bereich 0..250");
inline const QString kIdMessage = QStringLiteral("M-Bus ID nicht gesetzt! Gültiger Bereich 00000000..99999999");
inline const QString kHerstellerMessage = QStringLiteral("Hersteller fehlerhaft oder nicht gesetzt!");
inline const QString kFdaMessage = QStringLiteral("Fabrikationsdatum fehlerhaft oder nicht gesetzt!");
inline const QString kAzpMessage = QStringLiteral("Aktueller Zeitpunkt fehlerhaft oder nicht gesetzt!");
// The range of an energy register, named by every refusal of an energy
// (the window's and the command line's): up to 999 999,999 kWh at rated
// current A1, 99 999,999 kWh at any other.
inline const QString kEnergyRangeA1 = QStringLiteral("0 bis 999 999,999 kWh");
inline const QString kEnergyRange = QStringLiteral("0 bis 99 999,999 kWh");
inline const QString kValidRange = QStringLiteral("Gültiger Bereich ");
// What a write value given as text may be (the command line's option, a
// series profile's key).
inline const QString kRangeAddress = QStringLiteral("0..250");
inline const QString kRangeId = QStringLiteral("1 bis 8 Ziffern, 00000000..99999999");
inline const QString kRangeDateTime = QStringLiteral("TT.MM.JJ_hh:mm oder now");
inline const QString kRangeDate = QStringLiteral("TT.MM.JJ oder now");
inline const QString kRangeEnergy = kEnergyRangeA1 + QStringLiteral(", bis zu 3 Nachkommastellen, ohne Vorzeichen");
inline const QString kRangeManufacturer = QStringLiteral("drei Buchstaben A..Z");
inline const QString kAebMessageA1 = QStringLiteral("Bezugsenergie nicht gesetzt oder zu gross!\r\n") + kValidRange + kEnergyRangeA1;
inline const QString kAebMessage = QStringLiteral("Bezugsenergie nicht gesetzt oder zu gross!\r\n") + kValidRange + kEnergyRange;
inline const QString kAeaMessageA1 = QStringLiteral("Abgabeenergie nicht gesetzt oder zu gross!\r\n") + kValidRange + kEnergyRangeA1;
inline const QString kAeaMessage = QStringLiteral("Abgabeenergie nicht gesetzt oder zu gross!\r\n") + kValidRange + kEnergyRange;
inline const QString kNstMessage = QStringLiteral("Nächster Stichtag fehlerhaft oder nicht gesetzt!");

// --- A write to the broadcast address 255 ------------------------------------------
// The rows a broadcast leaves out are named as the window labels their
// fields (meter::Describe); the characteristics byte's three as one.
inline const QString kRowCharacteristics = QStringLiteral("Merkmale");
// Logged ahead of the telegram; %1 lists the rows left out.
inline const QString kBroadcastLeftOut = QStringLiteral(
    "Adresse 255 (alle Zähler): nicht gesendet: %1 (jeder Zähler erhielte denselben Wert)");
inline const QString kBroadcastNothingToWrite = QStringLiteral(
    "An Adresse 255 (alle Zähler) werden nur Zeitpunkt und nächster Stichtag geschrieben;\r\n"
    "keiner von beiden ist zum Schreiben freigegeben.");

// --- A change sent to 254 on a line with several meters ------------------------------
inline const QString kSeveralMetersAt254 = QStringLiteral(
    "Mehrere Zähler antworten an Adresse 254; nichts wurde geändert.\r\n"
    "Bitte die Primär- oder Sekundäradresse des Zählers wählen.");

// --- A selection by secondary address that no single meter took ------------------
// %1 the secondary address as 16 hex digits.
inline const QString kNotSelectedMessage = QStringLiteral("Kein Zähler hat die Auswahl der Sekundäradresse %1 quittiert.");
inline const QString kSelectionCollisionMessage = QStringLiteral(
    "Kollision bei Sekundäradresse %1: mehrere Zähler haben geantwortet, keine Antwort war lesbar.");

// --- Read at the broadcast address -----------------------------------------------
inline const QString kReadBroadcastLog =
    QStringLiteral("Lesen an Adresse 255 (Broadcast): kein Zähler antwortet, die Zählerwerte wurden gelöscht.");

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

} // namespace texts
