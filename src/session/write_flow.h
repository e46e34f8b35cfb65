#pragma once
// The pure steps of the verified write (MeterSession::WriteVerified): which
// values a write asks to change, the merge of the changes over what the
// meter holds, and which of them a read-back answer does not hold.

#include "mbus_frame.h"
#include "write_command.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace session {

using WriteValue = meter::WriteValue;

// The values `changes` asks for: each value written, in the order
// of WriteValue.
QList<WriteValue> ChangedValues(const meter::WriteInput &changes);

// The write that changes only what `changes` asks for: the primary address
// and the ID not given are those of the answer's header, and when any
// characteristic is given the others keep the answer's (the byte carries all
// three).
meter::WriteInput MergeWithMeter(const meter::WriteInput &changes, const TMeterHeader &header,
                                 const QByteArray &answer);

// The identification number of a header, its BCD digits as they stand;
// nullopt for a header without one.
std::optional<uint32_t> IdOf(const TMeterHeader &header);

// The values among `changed` that the read-back answer does not hold as
// `sent` carried them. The meter clock counts as taken when it reads 0 to
// 60 s after the time sent: it may have moved on meanwhile.
QList<WriteValue> NotTaken(const QList<WriteValue> &changed, const meter::WriteInput &sent,
                           const TMeterHeader &header, const QByteArray &answer);

} // namespace session
