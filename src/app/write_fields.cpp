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

template <typename Value>
meter::Entry<Value> Written(const TextField &f, std::optional<Value> value)
{
    return {f.enabled, std::move(value)};
}

template <typename Item, size_t N>
meter::Entry<Item> Chosen(const RadioChoice &c, const std::array<std::string_view, N> &)
{
    if (c.index < 0 || c.index >= int(N))
        return {c.enabled, std::nullopt};
    return {c.enabled, Item(c.index)};
}

} // namespace

meter::WriteInput WriteInputFrom(const WriteFields &f)
{
    meter::WriteInput in;
    in.pAdr = Written(f.pAdr, Number(f.pAdr.text));
    in.id = Written(f.id, meter::IsBlank(f.id.text)
                              ? std::nullopt
                              : std::optional<uint32_t>(meter::UnpackBcdId(meter::EncodeId(f.id.text).constData())));
    in.hersteller = Written(f.hersteller, meter::IsBlank(f.hersteller.text) ? std::nullopt
                                                                           : std::optional<QString>(f.hersteller.text));
    in.manufacturerUnknown = f.herstellerPlaceholder && f.hersteller.text == meter::kManufacturerPlaceholder;
    in.fda = Written(f.fda, meter::ReadDateText(f.fda.text));
    in.azp = Written(f.azp, meter::ReadDateTimeText(f.azp.text));
    in.aeb = Written(f.aeb, Energy(f.aeb.text));
    in.aea = Written(f.aea, Energy(f.aea.text));
    in.nst = Written(f.nst, meter::ReadDateTimeText(f.nst.text));
    in.ns = Chosen<meter::RatedCurrent>(f.ns, meter::kNsItems);
    in.es = Chosen<meter::InputVoltage>(f.es, meter::kEsItems);
    in.bg = Chosen<meter::DeviceType>(f.bg, meter::kBgItems);
    return in;
}

std::optional<int> AddressFrom(QStringView text)
{
    return Number(text);
}

} // namespace fields
