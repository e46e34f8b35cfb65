#include "write_fields.h"

#include "encoders.h"
#include "mbus_types.h"
#include "meter_response.h"

#include <algorithm>
#include <climits>

namespace fields {

namespace {

std::optional<int> Number(QStringView text)
{
    const meter::NumberReading r = meter::ReadNumber(text);
    if (r.digits == 0)
        return std::nullopt;
    return int(std::min<int64_t>(r.value, INT_MAX));
}

// An energy field shows digits, blanks and its point; a sign or the
// overflow mark would be read as another value than the one shown.
std::optional<int64_t> Energy(const QString &text)
{
    bool digit = false;
    for (QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digit = true;
        else if (c != u' ' && c != u'.')
            return std::nullopt;
    }
    return digit ? std::optional<int64_t>(meter::EncodeEnergy(text)) : std::nullopt;
}

// The value a masked text holds, read as its kind is shown.
meter::TypedValue FieldValue(meter::WriteValueKind kind, const QString &text)
{
    using meter::TypedValue;
    const auto typed = [](const auto &value) { return value ? TypedValue(*value) : TypedValue(); };
    switch (kind) {
    case meter::WriteValueKind::Number:
        if (const std::optional<int> n = Number(text))
            return int64_t(*n);
        return {};
    case meter::WriteValueKind::Id:
        return meter::IsBlank(text) ? TypedValue() : int64_t(meter::UnpackBcdId(meter::EncodeId(text).constData()));
    case meter::WriteValueKind::Letters: return meter::IsBlank(text) ? TypedValue() : TypedValue(text);
    case meter::WriteValueKind::Date: return typed(meter::ReadDateText(text));
    case meter::WriteValueKind::DateTime: return typed(meter::ReadDateTimeText(text));
    case meter::WriteValueKind::Energy: return typed(Energy(text));
    case meter::WriteValueKind::Choice: break;
    }
    return {};
}

} // namespace

meter::WriteInput WriteInputFrom(const WriteFields &f)
{
    meter::WriteInput in;
    for (const meter::WriteValueInfo &info : meter::WriteValueTable()) {
        if (info.kind == meter::WriteValueKind::Choice) {
            const RadioChoice c = f.choices.value(info.value);
            const bool chosen = c.index >= 0 && size_t(c.index) < info.items.size();
            info.set(in, c.enabled, chosen ? meter::TypedValue(int64_t(c.index)) : meter::TypedValue());
        } else {
            const TextField t = f.texts.value(info.value);
            info.set(in, t.enabled, FieldValue(info.kind, t.text));
        }
    }
    in.manufacturerUnknown = f.manufacturerPlaceholder
        && f.texts.value(meter::WriteValue::Manufacturer).text == meter::kManufacturerPlaceholder;
    return in;
}

std::optional<int> AddressFrom(QStringView text)
{
    return Number(text);
}

} // namespace fields
