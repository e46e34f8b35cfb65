#pragma once
// The exchange frame every meter command follows: the hexadecimal telegram
// dump of the communication log and the check of the M-Bus address field that
// chooses the address of the next exchange. Their texts are in texts.h.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace meter {

// One log line: every byte as two upper-case hexadecimal digits and a blank,
// "10 7B FE 79 16 " for a REQ_UD2 to address 254; empty for no bytes.
QString HexLine(const QByteArray &bytes);

// The address of the next exchange from the address field's text (mask
// "!999;1; ", three characters). The number is read by ReadNumber (leading
// blanks skipped, digits up to the first other character, so "1 2" is 1).
// Valid are 0-250, 254 (answered by any single meter on the line) and 255
// (broadcast, never answered). Refused (nullopt): a text without any digit
// read, such as three blanks, and 251-253 and 256 upwards.
std::optional<uint8_t> ReadConfigAddress(QStringView text);

} // namespace meter
