#include "confirmation.h"

#include "encoders.h"
#include "meter_response.h"


namespace confirm {

namespace {

QString EnergyText(int64_t wattHours)
{
    return meter::ThreeDecimalText(int32_t(wattHours)) + QStringLiteral(" kWh");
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

} // namespace

Values HeldValues(const TMeterHeader &header, const QByteArray &answer)
{
    const meter::IdentityTexts identity = meter::IdentityFromHeader(header);
    const meter::MeterValues values = meter::DecodeMeterValues(answer);
    const meter::Characteristics held = meter::DecodeCharacteristics(values.characteristics);
    Values v;
    v.primaryAddress = identity.pAdr;
    v.id = identity.id;
    v.importEnergy = EnergyText(values.importEnergy);
    v.exportEnergy = EnergyText(values.exportEnergy);
    v.manufacturer = identity.hersteller;
    v.ratedCurrent = ItemText(meter::kNsItems, held.ns);
    v.inputVoltage = ItemText(meter::kEsItems, held.es);
    v.deviceType = ItemText(meter::kBgItems, held.bg);
    return v;
}

Values WrittenValues(const meter::WriteInput &in)
{
    Values v;
    if (in.pAdr.value)
        v.primaryAddress = QString::number(*in.pAdr.value);
    if (in.id.value)
        v.id = QStringLiteral("%1").arg(*in.id.value, 8, 16, QLatin1Char('0'));
    if (in.aeb.enabled && in.aeb.value)
        v.importEnergy = EnergyText(*in.aeb.value);
    if (in.aea.enabled && in.aea.value)
        v.exportEnergy = EnergyText(*in.aea.value);
    if (in.hersteller.enabled && in.hersteller.value && !in.manufacturerUnknown)
        v.manufacturer = in.hersteller.value->toUpper();
    v.ratedCurrent = ChosenText(in.ns, meter::kNsItems);
    v.inputVoltage = ChosenText(in.es, meter::kEsItems);
    v.deviceType = ChosenText(in.bg, meter::kBgItems);
    return v;
}

QList<Change> Changes(const Values &held, const Values &written)
{
    const struct {
        const QString &label;
        QString Values::*value;
    } rows[] = {
        {texts::kValuePrimaryAddress, &Values::primaryAddress},
        {texts::kValueId, &Values::id},
        {texts::kValueImportEnergy, &Values::importEnergy},
        {texts::kValueExportEnergy, &Values::exportEnergy},
        {texts::kValueManufacturer, &Values::manufacturer},
        {texts::kValueRatedCurrent, &Values::ratedCurrent},
        {texts::kValueInputVoltage, &Values::inputVoltage},
        {texts::kValueDeviceType, &Values::deviceType},
    };
    QList<Change> changes;
    for (const auto &row : rows) {
        const QString &after = written.*row.value;
        const QString &before = held.*row.value;
        if (!after.isEmpty() && after != before)
            changes.append({row.label, before.isEmpty() ? QStringLiteral("?") : before, after});
    }
    return changes;
}

QString WriteQuestion(uint8_t address, const QString &idRead, const QList<Change> &changes)
{
    QString text = texts::kConfirmWriteTarget.arg(address).arg(idRead);
    for (const Change &c : changes)
        text += QStringLiteral("\r\n") + texts::kConfirmChange.arg(c.label, c.before, c.after);
    return text + QStringLiteral("\r\n\r\n") + texts::kConfirmWriteQuestion;
}

QString BaudQuestion(uint8_t address, int baud)
{
    return texts::kConfirmBaudQuestion.arg(address).arg(baud);
}

QString ValueLabel(session::WriteValue value)
{
    using session::WriteValue;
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

} // namespace confirm
