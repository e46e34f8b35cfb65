#pragma once
// What a long frame received in answer to REQ_UD2 is, before anything of it
// is shown: a meter's data (an RSP_UD), a meter's report of an application
// error (an RSP_UD with CI 0x70), or no valid answer at all (a long frame
// whose C field is not an RSP_UD, such as a master's SND_UD). And the
// identity an answer carries, read only from a header that is all there in
// the frame's data: nothing is taken from the checksum, the stop byte or
// beyond the frame.

#include "mbus_frame.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace meter {

// CI of an EN 13757-3 report of a general application error, without a
// header: a one-byte error code follows (none: code 0).
inline constexpr uint8_t kCiApplicationError = 0x70;

enum class AnswerKind : uint8_t {
    Data,             // an RSP_UD with any other CI: the meter's data
    ApplicationError, // an RSP_UD with CI 0x70
    NotRspUd,         // a long frame whose C field is no RSP_UD
};

struct AnswerCheck {
    AnswerKind kind = AnswerKind::Data;
    uint8_t cField = 0;
    uint8_t ci = 0;
    uint8_t errorCode = 0; // ApplicationError: the meter's code, 0 when the frame has none
};

// The C field of an RSP_UD: function 8, sent by a slave (PRM bit 6 clear),
// with any ACD and DFC bits (0x08, 0x18, 0x28, 0x38).
bool IsRspUd(uint8_t cField);

// Classifies a long frame counted from its first 0x68 (68 L L 68 C A CI ...
// CS 16). The user data end at L + 3, or where `frame` ends.
AnswerCheck CheckAnswer(const QByteArray &frame);

// German text of an application error code as EN 13757-3 names it;
// "reservierter Fehlercode" for the codes it reserves.
QString ApplicationErrorText(uint8_t code);

// The messages a front end shows for the two answers that are no data:
// "Der Zähler meldet einen Anwendungsfehler: 8 (Anwendung zu beschäftigt
// für die Auslesung)" and "Keine gültige Antwort: C-Feld 53 ist kein
// RSP_UD".
QString ApplicationErrorMessage(uint8_t code);
QString NotRspUdMessage(uint8_t cField);

// The identity an answer carries: the A field as the primary address, ID,
// manufacturer, version and medium from a long header (CI 0x72 or 0x76),
// access number and status from a long or a short header (CI 0x7A). A field
// the frame does not carry in its data stays empty or 0: without a long
// header `Id` and `Manufacturer` are empty.
TMeterHeader AnswerHeader(const QByteArray &frame);

} // namespace meter
