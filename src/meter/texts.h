#pragma once
// Every text the user sees from the meter commands, in one place and one
// type: message texts and their captions, the log pane's headers and the
// confirmations of the command line. The window shows the messages in a box
// (CR LF breaks the lines); the command line prints them as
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

} // namespace texts
