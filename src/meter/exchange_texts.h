#pragma once
// Texts of the exchange frame every meter command follows: the hexadecimal
// telegram dump of the communication log and the check of the M-Bus address
// field that chooses the address of the next exchange.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace meter {

// Header lines written in front of each dumped telegram.
inline constexpr char16_t kLogTxHeader[] = u"TX-Puffer:";
inline constexpr char16_t kLogRxHeader[] = u"RX-Puffer:";

// One log line: every byte as two upper-case hexadecimal digits and a blank,
// "10 7B FE 79 16 " for a REQ_UD2 to address 254; empty for no bytes.
QString HexLine(const QByteArray &bytes);

// Refusal of the address field.
inline constexpr char16_t kAddressInvalidMessage[] =
    u"M-Bus Adresse ungültig! Gültiger Bereich 0..250 oder 254 (255)";
inline constexpr char16_t kAbortCaption[] = u"Abbruch";

// Messages for the outcome of an exchange (ReportLinkStatus), with their
// captions; "Kommunikationsfehler" and "Unbekanntes Gerät!" go with
// kAbortCaption.
inline constexpr char16_t kPortWriteErrorMessage[] = u"Fehler beim Schreiben auf COM-Port";
inline constexpr char16_t kPortWriteErrorCaption[] = u"Schreibfehler";
inline constexpr char16_t kTimeoutMessage[] =
    u"Keine Antwort vom Gerät.\r\nM-Bus Verdrahtung, COM-Port, Baudrate\r\nund M-Bus Adresse überprüfen!";
inline constexpr char16_t kTimeoutCaption[] = u"Empfangs Timeout";
inline constexpr char16_t kCommErrorMessage[] = u"Kommunikationsfehler";
inline constexpr char16_t kUnknownDeviceMessage[] = u"Unbekanntes Gerät!";
// In front of the message of a port failure (ECommError).
inline constexpr char16_t kSerialErrorPrefix[] = u"Schnittstellenfehler: ";

// The address of the next exchange from the address field's text (mask
// "!999;1; ", three characters). The number is read by ReadNumber (leading
// blanks skipped, digits up to the first other character, so "1 2" is 1).
// Valid are 0-250, 254 (answered by any single meter on the line) and 255
// (broadcast, never answered). Refused (nullopt): a text without any digit
// read, such as three blanks, and 251-253 and 256 upwards.
std::optional<uint8_t> ReadConfigAddress(QStringView text);

} // namespace meter
