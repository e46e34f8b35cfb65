#include "write_flow.h"

#include "meter_response.h"
#include "write_values.h"

#include <type_traits>

namespace session {

meter::WriteInput MergeWithMeter(const meter::WriteInput &changes, const TMeterHeader &header,
                                 const QByteArray &answer)
{
    meter::WriteInput in = changes;
    if (!in.primaryAddress.enabled)
        in.primaryAddress = {true, header.PrimaryAddress};
    if (!in.id.enabled)
        in.id = {true, meter::IdOf(header)};
    const meter::Characteristics held =
        meter::DecodeCharacteristics(meter::DecodeMeterValues(answer).characteristics);
    const bool characteristics = in.ratedCurrent.enabled || in.inputVoltage.enabled || in.deviceType.enabled;
    const auto keep = [characteristics](auto &entry, int heldItem) {
        using Value = typename std::remove_reference_t<decltype(entry)>::value_type;
        if (!entry.enabled)
            entry = {characteristics, Value(heldItem)};
    };
    keep(in.ratedCurrent, held.ratedCurrent);
    keep(in.inputVoltage, held.inputVoltage);
    keep(in.deviceType, held.deviceType);
    return in;
}

} // namespace session
