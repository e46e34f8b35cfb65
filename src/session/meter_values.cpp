#include "meter_values.h"

#include "meter_response.h"
#include "record_names.h"
#include "write_values.h"

namespace session {

namespace {

using meter::WriteValue;

// A number with three decimals as a German reads it: decimal comma.
QString GermanDecimal(QString text)
{
    return text.replace(u'.', u',');
}

template <typename Items>
QString ItemText(const Items &items, int index)
{
    if (index < 0 || size_t(index) >= items.size())
        return QString();
    return QString::fromLatin1(items[size_t(index)].data(), qsizetype(items[size_t(index)].size()));
}

// The values a write can change are named as the window labels them.
const QString &Label(meter::WriteValue value)
{
    return meter::Describe(value).label;
}

QString YesNo(bool set) { return set ? QStringLiteral("ja") : QStringLiteral("nein"); }

} // namespace

QList<LabelledValue> IdentityValues(const TMeterHeader &header)
{
    const meter::IdentityTexts id = meter::IdentityFromHeader(header);
    return {
        {Label(WriteValue::Manufacturer), id.manufacturer},
        {QStringLiteral("Generation"), id.generation},
        {Label(WriteValue::Id), id.id},
        {Label(WriteValue::PrimaryAddress), id.primaryAddress},
        {QStringLiteral("Status"), id.status},
    };
}

QList<LabelledValue> MeterValues(const TMeterHeader &header, const QByteArray &answer)
{
    const meter::MeterData d = meter::DecodeMeterData(answer, header.Status);
    const QString kWh = QStringLiteral(" kWh");
    const QString kW = QStringLiteral(" kW");
    return IdentityValues(header) + QList<LabelledValue>{
        {QStringLiteral("Perm. Fehler"), YesNo(d.flags.pErr)},
        {QStringLiteral("Temp. Fehler"), YesNo(d.flags.tErr)},
        {QStringLiteral("Appl.-Fehler"), YesNo(d.flags.appErr)},
        {QStringLiteral("Leistungsfehler"), YesNo(d.flags.lErr)},
        {QStringLiteral("Phasenfehler"), YesNo(d.flags.phErr)},
        {QStringLiteral("Drehfeldfehler"), YesNo(d.flags.drErr)},
        {Label(WriteValue::Clock), d.clock},
        {Label(WriteValue::ImportEnergy), GermanDecimal(d.importEnergy) + kWh},
        {Label(WriteValue::ExportEnergy), GermanDecimal(d.exportEnergy) + kWh},
        {QStringLiteral("Leistung (Bezug)"), GermanDecimal(d.importPower) + kW},
        {QStringLiteral("Leistung (Abgabe)"), GermanDecimal(d.exportPower) + kW},
        {QStringLiteral("Letzter Stichtag"), d.lastDueDate},
        {QStringLiteral("Stichtag Energie (Bezug)"), GermanDecimal(d.dueImportEnergy) + kWh},
        {QStringLiteral("Stichtag Energie (Abgabe)"), GermanDecimal(d.dueExportEnergy) + kWh},
        {Label(WriteValue::NextDue), d.nextDueDate},
        {Label(WriteValue::FabricationDate), d.fabricationDate},
        {Label(WriteValue::RatedCurrent), ItemText(meter::kNsItems, d.characteristics.ratedCurrent)},
        {Label(WriteValue::InputVoltage), ItemText(meter::kEsItems, d.characteristics.inputVoltage)},
        {Label(WriteValue::DeviceType), ItemText(meter::kBgItems, d.characteristics.deviceType)},
    };
}

QList<LabelledValue> RecordValues(const QList<meter::VariableData> &telegrams)
{
    QList<LabelledValue> values;
    for (const meter::VariableData &t : telegrams) {
        for (const meter::DataRecord &r : t.records) {
            const meter::RecordColumns c = meter::RecordTableColumns(r);
            const QString label = c.function.isEmpty() ? c.quantity : QStringLiteral("%1 (%2)").arg(c.quantity, c.function);
            values.append({label, c.unit.isEmpty() ? c.value : c.value + u' ' + c.unit});
        }
    }
    return values;
}

} // namespace session
