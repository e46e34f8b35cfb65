#include "write_options.h"

#include "cli_texts.h"

namespace cli {

const QList<WriteOption> &WriteOptions()
{
    using session::WriteValue;
    static const QString dateTime = QStringLiteral("now|[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}_[0-9]{2}:[0-9]{2}");
    static const QString energy = QStringLiteral("(?=.*[0-9])[0-9]{0,6}(?:[.,][0-9]{0,3})?");
    static const QList<WriteOption> options{
        {QStringLiteral("primary-address"), QStringLiteral("n"), QStringLiteral("Neue Primäradresse 0..250."),
         QStringLiteral("primaryAddress"), WriteValue::PrimaryAddress, QStringLiteral("[0-9]{1,3}"),
         texts::kCliRangeAddress},
        {QStringLiteral("id"), QStringLiteral("ziffern"), QStringLiteral("ID/Sekundäradresse, bis zu 8 Ziffern."),
         QStringLiteral("id"), WriteValue::Id, QStringLiteral("[0-9]{1,8}"), texts::kCliRangeId},
        {QStringLiteral("next-due"), QStringLiteral("TT.MM.JJ_hh:mm"), QStringLiteral("Nächster Stichtag."),
         QStringLiteral("nextDueDate"), WriteValue::NextDue, dateTime, texts::kCliRangeDateTime},
        {QStringLiteral("clock"), QStringLiteral("TT.MM.JJ_hh:mm|now"),
         QStringLiteral("Zähleruhr stellen; now: Datum und Uhrzeit des PC."), QStringLiteral("clock"),
         WriteValue::Clock, dateTime, texts::kCliRangeDateTime},
        {QStringLiteral("import-energy"), QStringLiteral("kWh"),
         QStringLiteral("Werksmodus: Zählerstand Bezugsenergie, bis zu 6 Stellen und 3 Nachkommastellen."),
         QStringLiteral("importEnergyKWh"), WriteValue::ImportEnergy, energy, texts::kCliRangeEnergy},
        {QStringLiteral("export-energy"), QStringLiteral("kWh"), QStringLiteral("Werksmodus: Zählerstand Abgabeenergie."),
         QStringLiteral("exportEnergyKWh"), WriteValue::ExportEnergy, energy, texts::kCliRangeEnergy},
        {QStringLiteral("fabrication-date"), QStringLiteral("TT.MM.JJ|now"),
         QStringLiteral("Werksmodus: Fertigungsdatum; now: Datum des PC."), QStringLiteral("fabricationDate"),
         WriteValue::FabricationDate, QStringLiteral("now|[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"),
         texts::kCliRangeDate},
        {QStringLiteral("manufacturer"), QStringLiteral("XYZ"),
         QStringLiteral("Werksmodus: Herstellerkürzel, drei Buchstaben."), QStringLiteral("manufacturer"),
         WriteValue::Manufacturer, QStringLiteral("[A-Za-z]{3}"), texts::kCliRangeManufacturer},
        {QStringLiteral("rated-current"), QStringLiteral("A1|A2|A3"),
         QStringLiteral("Werksmodus: Nennstrom. Nicht angegebene Kennwerte bleiben, wie gelesen."),
         QStringLiteral("ratedCurrent"), WriteValue::RatedCurrent, QString(), QString()},
        {QStringLiteral("input-voltage"), QStringLiteral("U3|U6|U7"), QStringLiteral("Werksmodus: Eingangsspannung."),
         QStringLiteral("inputVoltage"), WriteValue::InputVoltage, QString(), QString()},
        {QStringLiteral("device-type"), QStringLiteral("K2250|K2270"), QStringLiteral("Werksmodus: Gerätetyp."),
         QStringLiteral("deviceType"), WriteValue::DeviceType, QString(), QString()},
    };
    return options;
}

} // namespace cli
