#include "write_flow.h"

#include "encoders.h"
#include "meter_response.h"
#include "meter_session.h"

#include <QDateTime>

namespace session {

QList<WriteValue> ChangedValues(const meter::WriteInput &c)
{
    QList<WriteValue> values;
    const auto add = [&values](bool given, WriteValue value) {
        if (given)
            values.append(value);
    };
    add(c.pAdr.enabled, WriteValue::PrimaryAddress);
    add(c.id.enabled, WriteValue::Id);
    add(c.azp.enabled, WriteValue::Clock);
    add(c.nst.enabled, WriteValue::NextDue);
    add(c.aeb.enabled, WriteValue::ImportEnergy);
    add(c.aea.enabled, WriteValue::ExportEnergy);
    add(c.fda.enabled, WriteValue::FabricationDate);
    add(c.hersteller.enabled, WriteValue::Manufacturer);
    add(c.ns.enabled, WriteValue::RatedCurrent);
    add(c.es.enabled, WriteValue::InputVoltage);
    add(c.bg.enabled, WriteValue::DeviceType);
    return values;
}

meter::WriteInput MergeWithMeter(const meter::WriteInput &changes, const TMeterHeader &header,
                                 const QByteArray &answer)
{
    meter::WriteInput in = changes;
    const meter::IdentityTexts identity = meter::IdentityFromHeader(header);
    if (!in.pAdr.enabled)
        in.pAdr = {identity.pAdr.rightJustified(3, u' '), true};
    if (!in.id.enabled)
        in.id = {identity.id, true};
    const meter::Characteristics held =
        meter::DecodeCharacteristics(meter::DecodeMeterValues(answer).characteristics);
    const bool characteristics = in.ns.enabled || in.es.enabled || in.bg.enabled;
    const auto keep = [characteristics](meter::RadioChoice &choice, int heldIndex) {
        if (!choice.enabled)
            choice = {characteristics, heldIndex};
    };
    keep(in.ns, held.ns);
    keep(in.es, held.es);
    keep(in.bg, held.bg);
    return in;
}

QList<WriteValue> NotTaken(const QList<WriteValue> &changed, const meter::WriteInput &in,
                           const TMeterHeader &header, const QByteArray &answer)
{
    const meter::MeterValues v = meter::DecodeMeterValues(answer);
    const meter::MeterData d = meter::DecodeMeterData(answer, header.Status);
    const meter::IdentityTexts identity = meter::IdentityFromHeader(header);
    const meter::Characteristics held = meter::DecodeCharacteristics(v.characteristics);
    const auto dateTime = [](const QString &text) {
        return QDateTime::fromString(QString(text).replace(u' ', u'0'), QStringLiteral("dd.MM.yy_hh:mm"));
    };
    const auto taken = [&](WriteValue value) {
        switch (value) {
        case WriteValue::PrimaryAddress: return meter::ReadNumber(in.pAdr.text).value == header.PrimaryAddress;
        case WriteValue::Id: return meter::EncodeId(in.id.text) == meter::EncodeId(identity.id);
        case WriteValue::NextDue: return meter::EncodeDateTime(in.nst.text) == meter::EncodeDateTime(d.nst);
        case WriteValue::Clock: {
            const QDateTime sent = dateTime(in.azp.text), held = dateTime(d.azp);
            if (!sent.isValid())
                return meter::EncodeDateTime(in.azp.text) == meter::EncodeDateTime(d.azp);
            return held.isValid() && sent.secsTo(held) >= 0 && sent.secsTo(held) <= 60;
        }
        case WriteValue::FabricationDate: return meter::EncodeDateTime(in.fda.text) == meter::EncodeDateTime(d.fda);
        case WriteValue::ImportEnergy: return meter::EncodeEnergy(in.aeb.text) == v.importEnergy;
        case WriteValue::ExportEnergy: return meter::EncodeEnergy(in.aea.text) == v.exportEnergy;
        case WriteValue::Manufacturer: return in.hersteller.text.toUpper() == header.Manufacturer;
        case WriteValue::RatedCurrent: return in.ns.index == held.ns;
        case WriteValue::InputVoltage: return in.es.index == held.es;
        case WriteValue::DeviceType: return in.bg.index == held.bg;
        }
        return false;
    };
    QList<WriteValue> notTaken;
    for (WriteValue value : changed) {
        if (!taken(value))
            notTaken.append(value);
    }
    return notTaken;
}

} // namespace session
