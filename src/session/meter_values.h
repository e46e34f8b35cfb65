#pragma once
// The values of an answer as both front ends and the record name them.

#include "mbus_frame.h"
#include "mbus_records.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace session {

struct LabelledValue {
    QString label;
    QString value;
};

// Everything a read of the known meter shows, in the order the command
// line prints it: identity, error flags, clock, energies, powers, due
// dates, fabrication date, characteristics. Energies in kWh, powers in kW.
QList<LabelledValue> MeterValues(const TMeterHeader &header, const QByteArray &answer);
// The identity alone, as any meter's header gives it: the first rows of
// MeterValues.
QList<LabelledValue> IdentityValues(const TMeterHeader &header);
// The records of any EN 13757-3 meter, one value each: what it is (with its
// function where not instantaneous) and its value with the unit.
QList<LabelledValue> RecordValues(const QList<meter::VariableData> &telegrams);

} // namespace session
