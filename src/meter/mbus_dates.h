#pragma once
// The date and time types of EN 13757-3 data fields (Annex A): G (date),
// F (date and time), I (with seconds), J (time of day) and K (daylight
// saving), as ISO 8601 texts. Part of the record decoder (mbus_records.h).

#include "mbus_records.h"

#include <QByteArray>
#include <QString>

namespace meter::decoding {

// A date or time from `lsbFirst` by its length (2: G, 3: J, 4: F, 6: I)
// into `r`: its text and kind, none where the type flags it invalid or the
// date does not exist. Returns false when no date type has that length.
bool DateByLength(const QByteArray &lsbFirst, DataRecord &r);

// Type K, 4 bytes: begin of daylight saving (hour, day, month), its end (day,
// month) and the deviation in hours, as "--MM-DDThh/--MM-DD+Nh".
QString TypeK(const QByteArray &b);

} // namespace meter::decoding
