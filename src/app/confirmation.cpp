#include "confirmation.h"

#include "encoders.h"
#include "meter_response.h"


namespace confirm {

Values HeldValues(const TMeterHeader &header, const QByteArray &answer)
{
    using session::WriteValue;
    const auto held = [&](WriteValue v) { return session::HeldValueText(v, header, answer); };
    return Values{held(WriteValue::PrimaryAddress), held(WriteValue::Id), held(WriteValue::ImportEnergy),
                  held(WriteValue::ExportEnergy), held(WriteValue::Manufacturer), held(WriteValue::RatedCurrent),
                  held(WriteValue::InputVoltage), held(WriteValue::DeviceType)};
}

Values WrittenValues(const meter::WriteInput &in)
{
    using session::WriteValue;
    const auto written = [&](WriteValue v) { return session::WrittenValueText(v, in); };
    return Values{written(WriteValue::PrimaryAddress), written(WriteValue::Id), written(WriteValue::ImportEnergy),
                  written(WriteValue::ExportEnergy), written(WriteValue::Manufacturer), written(WriteValue::RatedCurrent),
                  written(WriteValue::InputVoltage), written(WriteValue::DeviceType)};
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
    return session::WriteValueLabel(value);
}

} // namespace confirm
