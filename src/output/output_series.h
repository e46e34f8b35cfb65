#pragma once
// A factory series' results as JSON: one object per meter a station
// handled, and the series' state in the record. Keys as the documentation's
// schema lists them.

#include "record.h"
#include "series_station.h"

#include <QJsonObject>

namespace output {

// `id` (the series ID, or the meter's own for "bereits programmiert"; null
// when none was taken), `meterId` (as the meter came), `outcome`
// (session::SeriesOutcomeKey), `idState` (the ID's state in the record:
// ok, fehler, unbekannt, abgebrochen; absent without an ID), `label` (the
// PDF, null when none), `entry` (the record entry), `values` (each value's
// `name`, `read`, `written`, `readBack`), `message` when it did not go as
// meant.
QJsonObject SeriesMeterObject(const session::SeriesMeterResult &r);

// `series`, `first`, `last` (8-digit texts), `programmed`, `failed`,
// `unknown`, `left`, `review` (each failed or unknown ID: `id`, `state`,
// `entry`, `station`).
QJsonObject SeriesStateObject(const record::SeriesState &state);

} // namespace output
