#pragma once
// The values of the known meter as both front ends and the record name
// them: the values of an answer, and each value of a write as the meter
// held it, as written and as read back.

#include "mbus_frame.h"
#include "mbus_records.h"
#include "write_command.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace texts {
// The values of a write, as the window labels them.
inline const QString kValuePrimaryAddress = QStringLiteral("Primäradresse");
inline const QString kValueId = QStringLiteral("ID/Sek.-Adr.");
inline const QString kValueImportEnergy = QStringLiteral("Energie (Bezug)");
inline const QString kValueExportEnergy = QStringLiteral("Energie (Abgabe)");
inline const QString kValueManufacturer = QStringLiteral("Hersteller");
inline const QString kValueRatedCurrent = QStringLiteral("Nennstrom");
inline const QString kValueInputVoltage = QStringLiteral("Eingangsspannung");
inline const QString kValueDeviceType = QStringLiteral("Gerätetyp");
inline const QString kValueClock = QStringLiteral("Zeitpunkt");
inline const QString kValueNextDue = QStringLiteral("Nächster Stichtag");
inline const QString kValueFabricationDate = QStringLiteral("Fert.-Datum");
} // namespace texts

namespace session {

struct LabelledValue {
    QString label;
    QString value;
};

// Everything a read of the known meter shows, in the order the command
// line prints it: identity, error flags, clock, energies, powers, due
// dates, fabrication date, characteristics. Energies in kWh, powers in kW.
QList<LabelledValue> MeterValues(const TMeterHeader &header, const QByteArray &answer);
// The records of any EN 13757-3 meter, one value each: what it is (with its
// function where not instantaneous) and its value with the unit.
QList<LabelledValue> RecordValues(const QList<meter::VariableData> &telegrams);

// A value of the write as the window labels it.
QString WriteValueLabel(meter::WriteValue value);
// The value as the meter holds it in `answer` ("17", "00420815",
// "4711,042 kWh", "A2", "16.12.2026 01:30").
QString HeldValueText(meter::WriteValue value, const TMeterHeader &header, const QByteArray &answer);
// The value as `in` writes it, in the same form; empty when it is not written.
QString WrittenValueText(meter::WriteValue value, const meter::WriteInput &in);

} // namespace session
