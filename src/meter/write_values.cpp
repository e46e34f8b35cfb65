#include "write_values.h"

#include "encoders.h"

#include <QDateTime>
#include <QStringList>

#include <type_traits>

namespace meter {

namespace {

// A value of an entry's own type as a TypedValue, and back.
template <typename T>
TypedValue Typed(const T &v)
{
    if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, DateTimeParts>)
        return v;
    else
        return int64_t(v);
}

template <typename T>
std::optional<T> Untyped(const TypedValue &typed)
{
    if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, DateTimeParts>) {
        if (const T *v = std::get_if<T>(&typed))
            return *v;
    } else if (const int64_t *v = std::get_if<int64_t>(&typed)) {
        return T(*v);
    }
    return std::nullopt;
}

// The accessors of a row whose value is the entry `Member`.
template <auto Member>
bool Given(const WriteInput &in)
{
    return (in.*Member).enabled;
}

template <auto Member>
TypedValue Get(const WriteInput &in)
{
    const auto &entry = in.*Member;
    return entry.value ? Typed(*entry.value) : TypedValue();
}

template <auto Member>
void Set(WriteInput &in, bool given, const TypedValue &typed)
{
    auto &entry = in.*Member;
    using Value = typename std::remove_reference_t<decltype(entry)>::value_type;
    entry = {given, Untyped<Value>(typed)};
}

// A choice read back: the item sent is the one the characteristics byte
// chooses.
template <auto Member, int Characteristics::*Held>
bool SameItem(const WriteInput &sent, const HeldValues &h)
{
    const auto &entry = sent.*Member;
    return entry.value && int(*entry.value) == h.characteristics.*Held;
}

template <int Characteristics::*Held>
QString HeldItem(const HeldValues &h, std::span<const std::string_view> items)
{
    const int index = h.characteristics.*Held;
    if (index < 0 || size_t(index) >= items.size())
        return QString();
    return QString::fromLatin1(items[size_t(index)].data(), qsizetype(items[size_t(index)].size()));
}

// A date as the read shows it, read back: the comparison sees what the
// window would show.
bool SameDate(const std::optional<DateTimeParts> &sent, const QString &heldText)
{
    const std::optional<DateTimeParts> h = ReadDateText(heldText);
    return sent && h && IsValidDate(*h) && sent->day == h->day && sent->month == h->month && sent->year == h->year;
}

bool SameDateTime(const std::optional<DateTimeParts> &sent, const QString &heldText)
{
    const std::optional<DateTimeParts> h = ReadDateTimeText(heldText);
    return sent && h && IsValidDateTime(*h) && *sent == *h;
}

// The meter's clock counts as taken when it reads 0 to 60 s after the time
// sent: it may have moved on meanwhile.
bool ClockTaken(const std::optional<DateTimeParts> &sent, const QString &heldText)
{
    const std::optional<DateTimeParts> held = ReadDateTimeText(heldText);
    if (!sent || !held || !IsValidDateTime(*held))
        return false;
    const auto dateTime = [](const DateTimeParts &t) {
        return QDateTime(QDate(2000 + t.year, t.month, t.day), QTime(t.hour, t.minute));
    };
    const qint64 moved = dateTime(*sent).secsTo(dateTime(*held));
    return moved >= 0 && moved <= 60;
}

const WriteValueInfo kTable[] = {
    {WriteValue::PrimaryAddress, QStringLiteral("Primäradresse"), QStringLiteral("primary-address"),
     QStringLiteral("primaryAddress"), QStringLiteral("PAdr_MaskEdit"), false, WriteValueKind::Number, {},
     &Given<&WriteInput::primaryAddress>, &Get<&WriteInput::primaryAddress>, &Set<&WriteInput::primaryAddress>,
     [](const HeldValues &h) { return h.identity.primaryAddress; },
     [](const WriteInput &s, const HeldValues &h) { return s.primaryAddress.value == int(h.header.PrimaryAddress); }},
    {WriteValue::Id, QStringLiteral("ID/Sek.-Adr."), QStringLiteral("id"), QStringLiteral("id"),
     QStringLiteral("ID_MaskEdit"), false, WriteValueKind::Id, {}, &Given<&WriteInput::id>, &Get<&WriteInput::id>,
     &Set<&WriteInput::id>, [](const HeldValues &h) { return h.identity.id; },
     [](const WriteInput &s, const HeldValues &h) { return s.id.value == IdOf(h.header).value_or(0); }},
    {WriteValue::Clock, QStringLiteral("Zeitpunkt"), QStringLiteral("clock"), QStringLiteral("clock"),
     QStringLiteral("AZP_MaskEdit"), false, WriteValueKind::DateTime, {}, &Given<&WriteInput::clock>,
     &Get<&WriteInput::clock>, &Set<&WriteInput::clock>,
     [](const HeldValues &h) { return DateTimeText(h.values.clock); },
     [](const WriteInput &s, const HeldValues &h) { return ClockTaken(s.clock.value, h.data.clock); }},
    {WriteValue::NextDue, QStringLiteral("Nächster Stichtag"), QStringLiteral("next-due"),
     QStringLiteral("nextDueDate"), QStringLiteral("NST_MaskEdit"), false, WriteValueKind::DateTime, {},
     &Given<&WriteInput::nextDueDate>, &Get<&WriteInput::nextDueDate>, &Set<&WriteInput::nextDueDate>,
     [](const HeldValues &h) { return DateTimeText(h.values.nextDueDate); },
     [](const WriteInput &s, const HeldValues &h) { return SameDateTime(s.nextDueDate.value, h.data.nextDueDate); }},
    {WriteValue::ImportEnergy, QStringLiteral("Energie (Bezug)"), QStringLiteral("import-energy"),
     QStringLiteral("importEnergyKWh"), QStringLiteral("AEB_MaskEdit"), true, WriteValueKind::Energy, {},
     &Given<&WriteInput::importEnergy>, &Get<&WriteInput::importEnergy>, &Set<&WriteInput::importEnergy>,
     [](const HeldValues &h) { return EnergyText(h.values.importEnergy); },
     [](const WriteInput &s, const HeldValues &h) { return s.importEnergy.value == int64_t(h.values.importEnergy); }},
    {WriteValue::ExportEnergy, QStringLiteral("Energie (Abgabe)"), QStringLiteral("export-energy"),
     QStringLiteral("exportEnergyKWh"), QStringLiteral("AEA_MaskEdit"), true, WriteValueKind::Energy, {},
     &Given<&WriteInput::exportEnergy>, &Get<&WriteInput::exportEnergy>, &Set<&WriteInput::exportEnergy>,
     [](const HeldValues &h) { return EnergyText(h.values.exportEnergy); },
     [](const WriteInput &s, const HeldValues &h) { return s.exportEnergy.value == int64_t(h.values.exportEnergy); }},
    {WriteValue::FabricationDate, QStringLiteral("Fert.-Datum"), QStringLiteral("fabrication-date"),
     QStringLiteral("fabricationDate"), QStringLiteral("FDA_MaskEdit"), true, WriteValueKind::Date, {},
     &Given<&WriteInput::fabricationDate>, &Get<&WriteInput::fabricationDate>, &Set<&WriteInput::fabricationDate>,
     [](const HeldValues &h) { return DateText(h.values.fabricationDate); },
     [](const WriteInput &s, const HeldValues &h) { return SameDate(s.fabricationDate.value, h.data.fabricationDate); }},
    // Letters the meter's code cannot be known from (manufacturerUnknown)
    // are no value to write.
    {WriteValue::Manufacturer, QStringLiteral("Hersteller"), QStringLiteral("manufacturer"),
     QStringLiteral("manufacturer"), QStringLiteral("Hersteller_MaskEdit"), true, WriteValueKind::Letters, {},
     &Given<&WriteInput::manufacturer>,
     [](const WriteInput &in) {
         return in.manufacturer.value && !in.manufacturerUnknown ? TypedValue(in.manufacturer.value->toUpper())
                                                                 : TypedValue();
     },
     &Set<&WriteInput::manufacturer>, [](const HeldValues &h) { return h.identity.manufacturer; },
     [](const WriteInput &s, const HeldValues &h) {
         return s.manufacturer.value && s.manufacturer.value->toUpper() == h.header.Manufacturer;
     }},
    {WriteValue::RatedCurrent, QStringLiteral("Nennstrom"), QStringLiteral("rated-current"),
     QStringLiteral("ratedCurrent"), QStringLiteral("Ns_RadioGroup"), true, WriteValueKind::Choice, kNsItems,
     &Given<&WriteInput::ratedCurrent>, &Get<&WriteInput::ratedCurrent>, &Set<&WriteInput::ratedCurrent>,
     [](const HeldValues &h) { return HeldItem<&Characteristics::ratedCurrent>(h, kNsItems); },
     &SameItem<&WriteInput::ratedCurrent, &Characteristics::ratedCurrent>},
    {WriteValue::InputVoltage, QStringLiteral("Eingangsspannung"), QStringLiteral("input-voltage"),
     QStringLiteral("inputVoltage"), QStringLiteral("Es_RadioGroup"), true, WriteValueKind::Choice, kEsItems,
     &Given<&WriteInput::inputVoltage>, &Get<&WriteInput::inputVoltage>, &Set<&WriteInput::inputVoltage>,
     [](const HeldValues &h) { return HeldItem<&Characteristics::inputVoltage>(h, kEsItems); },
     &SameItem<&WriteInput::inputVoltage, &Characteristics::inputVoltage>},
    {WriteValue::DeviceType, QStringLiteral("Gerätetyp"), QStringLiteral("device-type"), QStringLiteral("deviceType"),
     QStringLiteral("Bg_RadioGroup"), true, WriteValueKind::Choice, kBgItems, &Given<&WriteInput::deviceType>,
     &Get<&WriteInput::deviceType>, &Set<&WriteInput::deviceType>,
     [](const HeldValues &h) { return HeldItem<&Characteristics::deviceType>(h, kBgItems); },
     &SameItem<&WriteInput::deviceType, &Characteristics::deviceType>},
};

} // namespace

HeldValues::HeldValues(const TMeterHeader &header, const QByteArray &answer)
    : header(header), identity(IdentityFromHeader(header)), values(DecodeMeterValues(answer)),
      data(DecodeMeterData(answer, header.Status)), characteristics(DecodeCharacteristics(values.characteristics))
{
}

std::span<const WriteValueInfo> WriteValueTable()
{
    return kTable;
}

const WriteValueInfo &Describe(WriteValue value)
{
    // The rows stand in the order of WriteValue.
    return kTable[size_t(value)];
}

QString EnergyText(int64_t wattHours)
{
    return ThreeDecimalText(int32_t(wattHours)).replace(u'.', u',') + QStringLiteral(" kWh");
}

QString ValueText(const WriteValueInfo &info, const TypedValue &typed)
{
    if (const int64_t *n = std::get_if<int64_t>(&typed)) {
        switch (info.kind) {
        case WriteValueKind::Id: return QStringLiteral("%1").arg(uint32_t(*n), 8, 16, QLatin1Char('0'));
        case WriteValueKind::Energy: return EnergyText(*n);
        case WriteValueKind::Choice:
            if (*n < 0 || size_t(*n) >= info.items.size())
                return QString();
            return QString::fromLatin1(info.items[size_t(*n)].data(), qsizetype(info.items[size_t(*n)].size()));
        default: return QString::number(*n);
        }
    }
    if (const DateTimeParts *t = std::get_if<DateTimeParts>(&typed))
        return info.kind == WriteValueKind::Date ? DateText(*t) : DateTimeText(*t);
    if (const QString *letters = std::get_if<QString>(&typed))
        return *letters;
    return QString();
}

QString WrittenText(const WriteValueInfo &info, const WriteInput &in)
{
    return ValueText(info, info.get(in));
}

QString LabelList(const QList<WriteValue> &values)
{
    QStringList labels;
    for (const WriteValue value : values)
        labels << Describe(value).label;
    return labels.join(QStringLiteral(", "));
}

QList<WriteValue> GivenValues(const WriteInput &in)
{
    QList<WriteValue> values;
    for (const WriteValueInfo &info : kTable) {
        if (info.given(in))
            values.append(info.value);
    }
    return values;
}

QList<WriteValue> NotTaken(const QList<WriteValue> &changed, const WriteInput &sent, const HeldValues &readBack)
{
    QList<WriteValue> notTaken;
    for (const WriteValue value : changed) {
        if (!Describe(value).taken(sent, readBack))
            notTaken.append(value);
    }
    return notTaken;
}

std::optional<uint32_t> IdOf(const TMeterHeader &header)
{
    // The header's ID text is the four bytes as hex pairs, last byte first:
    // the BCD digits as they stand, also where a nibble is no decimal digit.
    bool ok = false;
    const uint32_t id = header.Id.toUInt(&ok, 16);
    return ok ? std::optional<uint32_t>(id) : std::nullopt;
}

} // namespace meter
