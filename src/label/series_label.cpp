#include "series_label.h"

#include "write_values.h"


MeterLabel SeriesMeterLabel(const QString &series, const TMeterHeader &header, const QByteArray &answer,
                            const QSizeF &sizeMm)
{
    using meter::WriteValue;
    const meter::HeldValues held(header, answer);
    const auto text = [&held](WriteValue value) { return meter::Describe(value).held(held); };
    MeterLabel label;
    label.series = series;
    // The ID's BCD digits read as a decimal number.
    label.id = text(WriteValue::Id).toUInt();
    label.manufacturer = text(WriteValue::Manufacturer);
    label.ratedCurrent = text(WriteValue::RatedCurrent);
    label.inputVoltage = text(WriteValue::InputVoltage);
    label.deviceType = text(WriteValue::DeviceType);
    label.fabricationDate = text(WriteValue::FabricationDate);
    label.sizeMm = sizeMm;
    return label;
}
