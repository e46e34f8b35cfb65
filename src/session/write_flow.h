#pragma once
// The merge step of the verified write (MeterSession::WriteVerified): the
// changes over what the meter holds. Which values a write asks for and
// which a read-back does not hold are the rows' own (write_values.h).

#include "mbus_frame.h"
#include "write_command.h"

#include <QByteArray>

namespace session {

// The write that changes only what `changes` asks for: the primary address
// and the ID not given are those of the answer's header, and when any
// characteristic is given the others keep the answer's (the byte carries all
// three).
meter::WriteInput MergeWithMeter(const meter::WriteInput &changes, const TMeterHeader &header,
                                 const QByteArray &answer);

} // namespace session
