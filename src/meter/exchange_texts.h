#pragma once
// The exchange frame every meter command follows: the hexadecimal telegram
// dump of the communication log. Its headers are in texts.h.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace meter {

// One log line: every byte as two upper-case hexadecimal digits and a blank,
// "10 7B FE 79 16 " for a REQ_UD2 to address 254; empty for no bytes.
QString HexLine(const QByteArray &bytes);

} // namespace meter
