#pragma once
// Output of a read: the window's texts as labelled lines, or one JSON object
// that keeps numbers as numbers. Pure functions of the answer and its header.

#include "mbus_frame.h"
#include "mbus_types.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace cli {

// The identity header of an answer: manufacturer, generation, ID, primary
// address and status byte, one labelled line each (what a read of an
// unrecognised meter prints).
QString IdentityText(const TMeterHeader &header);

// Everything the window shows after a read of the known meter: the identity
// lines, the six error flags, clock, energies, powers, due dates,
// fabrication date and characteristics, with the window's texts.
QString MeterText(const TMeterHeader &header, const QByteArray &answer);

// One JSON object (one line) for the answer received from `address`. Values
// that are numbers are JSON numbers (energies in kWh and powers in kW with
// three decimals, version, status, addresses); a date or date-time is ISO
// 8601 ("2009-03-05T13:07:00", "2009-11-17", the two-digit year taken as
// 20yy) or null when it is no valid calendar date, and the key + "Text"
// holds the window's text; "rawHex" is the whole answer in hexadecimal. `known` false gives the identity and raw
// fields only.
QString MeterJson(uint8_t address, const TMeterHeader &header, const QByteArray &answer, bool known);

// A date-time (type F) or date (type G) as ISO 8601, or an empty string when
// it is no valid date (day 0, month 13, hour 24, minute 60, year above 99).
QString IsoDateTime(const meter::DateTimeParts &t);
QString IsoDate(const meter::DateTimeParts &d);

} // namespace cli
