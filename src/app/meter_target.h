#pragma once
// How a bus window reaches one meter for a read: at its primary address, or
// selected by its secondary address, and at which rate.

#include "meter_session.h"
#include "secondary_address.h"

#include <optional>

// How a meter of the table is reached for a read: at its primary address,
// or selected by its secondary address (read at 253, then deselected), at
// the rate it answered at.
using MeterTarget = session::MeterTarget;

// Reads every telegram of the meter at `target` through `session`: at its
// primary address, or selected, read and deselected (ReadSelected). A
// selection that finds no single meter ends the read with its result.
// A target with a rate sets the PC to it first, and the PC stays there.
session::MultiReadResult ReadMeter(session::MeterSession &session, const MeterTarget &target);
