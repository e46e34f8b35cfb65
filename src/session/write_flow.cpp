#include "write_flow.h"

#include "encoders.h"
#include "meter_response.h"
#include "meter_session.h"

#include <QDateTime>

#include <type_traits>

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

std::optional<uint32_t> IdOf(const TMeterHeader &header)
{
    // The header's ID text is the four bytes as hex pairs, last byte first:
    // the BCD digits as they stand, also where a nibble is no decimal digit.
    bool ok = false;
    const uint32_t id = header.Id.toUInt(&ok, 16);
    return ok ? std::optional<uint32_t>(id) : std::nullopt;
}

meter::WriteInput MergeWithMeter(const meter::WriteInput &changes, const TMeterHeader &header,
                                 const QByteArray &answer)
{
    meter::WriteInput in = changes;
    if (!in.pAdr.enabled)
        in.pAdr = {true, header.PrimaryAddress};
    if (!in.id.enabled)
        in.id = {true, IdOf(header)};
    const meter::Characteristics held =
        meter::DecodeCharacteristics(meter::DecodeMeterValues(answer).characteristics);
    const bool characteristics = in.ns.enabled || in.es.enabled || in.bg.enabled;
    const auto keep = [characteristics](auto &entry, int heldItem) {
        using Value = typename std::remove_reference_t<decltype(entry)>::value_type;
        if (!entry.enabled)
            entry = {characteristics, Value(heldItem)};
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
    const meter::Characteristics held = meter::DecodeCharacteristics(v.characteristics);
    // A date as the read shows it, read back: the comparison sees what the
    // window would show.
    const auto sameDate = [](const std::optional<meter::DateTimeParts> &sent, const QString &heldText) {
        const std::optional<meter::DateTimeParts> h = meter::ReadDateText(heldText);
        return sent && h && meter::IsValidDate(*h) && sent->day == h->day && sent->month == h->month
            && sent->year == h->year;
    };
    const auto sameDateTime = [](const std::optional<meter::DateTimeParts> &sent, const QString &heldText) {
        const std::optional<meter::DateTimeParts> h = meter::ReadDateTimeText(heldText);
        return sent && h && meter::IsValidDateTime(*h) && *sent == *h;
    };
    const auto dateTime = [](const meter::DateTimeParts &t) {
        return QDateTime(QDate(2000 + t.year, t.month, t.day), QTime(t.hour, t.minute));
    };
    const auto taken = [&](WriteValue value) {
        switch (value) {
        case WriteValue::PrimaryAddress: return in.pAdr.value == int(header.PrimaryAddress);
        case WriteValue::Id: return in.id.value == IdOf(header).value_or(0);
        case WriteValue::NextDue: return sameDateTime(in.nst.value, d.nst);
        case WriteValue::Clock: {
            const std::optional<meter::DateTimeParts> heldClock = meter::ReadDateTimeText(d.azp);
            if (!in.azp.value || !heldClock || !meter::IsValidDateTime(*heldClock))
                return false;
            const qint64 moved = dateTime(*in.azp.value).secsTo(dateTime(*heldClock));
            return moved >= 0 && moved <= 60;
        }
        case WriteValue::FabricationDate: return sameDate(in.fda.value, d.fda);
        case WriteValue::ImportEnergy: return in.aeb.value == int64_t(v.importEnergy);
        case WriteValue::ExportEnergy: return in.aea.value == int64_t(v.exportEnergy);
        case WriteValue::Manufacturer: return in.hersteller.value && in.hersteller.value->toUpper() == header.Manufacturer;
        case WriteValue::RatedCurrent: return in.ns.value && int(*in.ns.value) == held.ns;
        case WriteValue::InputVoltage: return in.es.value && int(*in.es.value) == held.es;
        case WriteValue::DeviceType: return in.bg.value && int(*in.bg.value) == held.bg;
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
