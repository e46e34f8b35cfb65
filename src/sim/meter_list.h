#pragma once
// The meters of a simulated bus as a small text list, one meter a line:
//
//   <primary 0-250> <ID, 8 digits> <manufacturer, 3 letters> <version, 2 hex> <medium, 2 hex> qzr [baud=<rate>]
//   <primary> <ID> <man> <ver> <med> <hex records of telegram 1> [| <hex records of telegram 2> ...] [baud=<rate>]
//
// "qzr" puts the QZR meter with its fixed answer on the line; hex bytes make
// a generic meter that answers with these data records behind its fixed
// header, one RSP_UD per part between the bars (blanks inside the hex are
// allowed). "baud=" gives the meter's own line rate, one of the M-Bus rates
// 300 to 38400 (default 2400, as a meter leaves the factory). `#` starts a
// comment; blank lines are ignored.

#include "meter_model.h"

#include <QList>
#include <QString>

#include <optional>

namespace sim {

// The meters in the order listed, or nullopt and a German message naming the
// line in `error`.
std::optional<QList<MeterState>> ParseMeterList(const QString &text, QString *error);

} // namespace sim
