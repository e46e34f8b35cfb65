#include "meter_values.h"

#include "meter_response.h"
#include "record_names.h"

namespace session {

namespace {

// A number with three decimals as a German reads it: decimal comma.
QString GermanDecimal(QString text)
{
    return text.replace(u'.', u',');
}

QString EnergyText(int64_t wattHours)
{
    return GermanDecimal(meter::ThreeDecimalText(int32_t(wattHours))) + QStringLiteral(" kWh");
}

template <typename Items>
QString ItemText(const Items &items, int index)
{
    if (index < 0 || size_t(index) >= items.size())
        return QString();
    return QString::fromLatin1(items[size_t(index)].data(), qsizetype(items[size_t(index)].size()));
}

template <typename Value, typename Items>
QString ChosenText(const meter::Entry<Value> &choice, const Items &items)
{
    return choice.enabled && choice.value ? ItemText(items, int(*choice.value)) : QString();
}

QString YesNo(bool set) { return set ? QStringLiteral("ja") : QStringLiteral("nein"); }

} // namespace

QList<LabelledValue> MeterValues(const TMeterHeader &header, const QByteArray &answer)
{
    const meter::IdentityTexts id = meter::IdentityFromHeader(header);
    const meter::MeterData d = meter::DecodeMeterData(answer, header.Status);
    const QString kWh = QStringLiteral(" kWh");
    const QString kW = QStringLiteral(" kW");
    return {
        {texts::kValueManufacturer, id.hersteller},
        {QStringLiteral("Generation"), id.generation},
        {texts::kValueId, id.id},
        {texts::kValuePrimaryAddress, id.pAdr},
        {QStringLiteral("Status"), id.status},
        {QStringLiteral("Perm. Fehler"), YesNo(d.flags.pErr)},
        {QStringLiteral("Temp. Fehler"), YesNo(d.flags.tErr)},
        {QStringLiteral("Appl.-Fehler"), YesNo(d.flags.appErr)},
        {QStringLiteral("Leistungsfehler"), YesNo(d.flags.lErr)},
        {QStringLiteral("Phasenfehler"), YesNo(d.flags.phErr)},
        {QStringLiteral("Drehfeldfehler"), YesNo(d.flags.drErr)},
        {texts::kValueClock, d.azp},
        {texts::kValueImportEnergy, GermanDecimal(d.aeb) + kWh},
        {texts::kValueExportEnergy, GermanDecimal(d.aea) + kWh},
        {QStringLiteral("Leistung (Bezug)"), GermanDecimal(d.lb) + kW},
        {QStringLiteral("Leistung (Abgabe)"), GermanDecimal(d.la) + kW},
        {QStringLiteral("Letzter Stichtag"), d.st},
        {QStringLiteral("Stichtag Energie (Bezug)"), GermanDecimal(d.seb) + kWh},
        {QStringLiteral("Stichtag Energie (Abgabe)"), GermanDecimal(d.sea) + kWh},
        {texts::kValueNextDue, d.nst},
        {texts::kValueFabricationDate, d.fda},
        {texts::kValueRatedCurrent, ItemText(meter::kNsItems, d.characteristics.ns)},
        {texts::kValueInputVoltage, ItemText(meter::kEsItems, d.characteristics.es)},
        {texts::kValueDeviceType, ItemText(meter::kBgItems, d.characteristics.bg)},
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

QString WriteValueLabel(meter::WriteValue value)
{
    using meter::WriteValue;
    switch (value) {
    case WriteValue::PrimaryAddress: return texts::kValuePrimaryAddress;
    case WriteValue::Id: return texts::kValueId;
    case WriteValue::Clock: return texts::kValueClock;
    case WriteValue::NextDue: return texts::kValueNextDue;
    case WriteValue::ImportEnergy: return texts::kValueImportEnergy;
    case WriteValue::ExportEnergy: return texts::kValueExportEnergy;
    case WriteValue::FabricationDate: return texts::kValueFabricationDate;
    case WriteValue::Manufacturer: return texts::kValueManufacturer;
    case WriteValue::RatedCurrent: return texts::kValueRatedCurrent;
    case WriteValue::InputVoltage: return texts::kValueInputVoltage;
    case WriteValue::DeviceType: return texts::kValueDeviceType;
    }
    return QString();
}

QString HeldValueText(meter::WriteValue value, const TMeterHeader &header, const QByteArray &answer)
{
    using meter::WriteValue;
    const meter::IdentityTexts identity = meter::IdentityFromHeader(header);
    const meter::MeterValues values = meter::DecodeMeterValues(answer);
    const meter::Characteristics held = meter::DecodeCharacteristics(values.characteristics);
    switch (value) {
    case WriteValue::PrimaryAddress: return identity.pAdr;
    case WriteValue::Id: return identity.id;
    case WriteValue::Clock: return meter::DateTimeText(values.clock);
    case WriteValue::NextDue: return meter::DateTimeText(values.nextDueDate);
    case WriteValue::ImportEnergy: return EnergyText(values.importEnergy);
    case WriteValue::ExportEnergy: return EnergyText(values.exportEnergy);
    case WriteValue::FabricationDate: return meter::DateText(values.fabricationDate);
    case WriteValue::Manufacturer: return identity.hersteller;
    case WriteValue::RatedCurrent: return ItemText(meter::kNsItems, held.ns);
    case WriteValue::InputVoltage: return ItemText(meter::kEsItems, held.es);
    case WriteValue::DeviceType: return ItemText(meter::kBgItems, held.bg);
    }
    return QString();
}

QString WrittenValueText(meter::WriteValue value, const meter::WriteInput &in)
{
    using meter::WriteValue;
    const auto written = [](const auto &entry) { return entry.enabled && entry.value; };
    switch (value) {
    case WriteValue::PrimaryAddress:
        return in.pAdr.value ? QString::number(*in.pAdr.value) : QString();
    case WriteValue::Id:
        return in.id.value ? QStringLiteral("%1").arg(*in.id.value, 8, 16, QLatin1Char('0')) : QString();
    case WriteValue::Clock: return written(in.azp) ? meter::DateTimeText(*in.azp.value) : QString();
    case WriteValue::NextDue: return written(in.nst) ? meter::DateTimeText(*in.nst.value) : QString();
    case WriteValue::ImportEnergy: return written(in.aeb) ? EnergyText(*in.aeb.value) : QString();
    case WriteValue::ExportEnergy: return written(in.aea) ? EnergyText(*in.aea.value) : QString();
    case WriteValue::FabricationDate: return written(in.fda) ? meter::DateText(*in.fda.value) : QString();
    case WriteValue::Manufacturer:
        return written(in.hersteller) && !in.manufacturerUnknown ? in.hersteller.value->toUpper() : QString();
    case WriteValue::RatedCurrent: return ChosenText(in.ns, meter::kNsItems);
    case WriteValue::InputVoltage: return ChosenText(in.es, meter::kEsItems);
    case WriteValue::DeviceType: return ChosenText(in.bg, meter::kBgItems);
    }
    return QString();
}

} // namespace session
