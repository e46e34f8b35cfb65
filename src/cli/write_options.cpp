#include "write_options.h"

#include "cli_texts.h"

namespace cli {

namespace {

// A row of the table, named as the value's own row names it.
WriteOption Option(const QString &valueName, const QString &help, meter::WriteValue value, const QString &form,
                   const QString &accepted)
{
    const meter::WriteValueInfo &info = meter::Describe(value);
    return {info.option, valueName, help, info.jsonKey, value, form, accepted};
}

} // namespace

const QList<WriteOption> &WriteOptions()
{
    using meter::WriteValue;
    static const QString dateTime = QStringLiteral("now|[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}_[0-9]{2}:[0-9]{2}");
    static const QString energy = QStringLiteral("(?=.*[0-9])[0-9]{0,6}(?:[.,][0-9]{0,3})?");
    // In the order of the help; name and JSON key are the value's own.
    static const QList<WriteOption> options{
        Option(QStringLiteral("n"), QStringLiteral("Neue Primäradresse 0..250."), WriteValue::PrimaryAddress,
               QStringLiteral("[0-9]{1,3}"), texts::kCliRangeAddress),
        Option(QStringLiteral("ziffern"), QStringLiteral("ID/Sekundäradresse, bis zu 8 Ziffern."), WriteValue::Id,
               QStringLiteral("[0-9]{1,8}"), texts::kCliRangeId),
        Option(QStringLiteral("TT.MM.JJ_hh:mm"), QStringLiteral("Nächster Stichtag."), WriteValue::NextDue, dateTime,
               texts::kCliRangeDateTime),
        Option(QStringLiteral("TT.MM.JJ_hh:mm|now"), QStringLiteral("Zähleruhr stellen; now: Datum und Uhrzeit des PC."),
               WriteValue::Clock, dateTime, texts::kCliRangeDateTime),
        Option(QStringLiteral("kWh"),
               QStringLiteral("Werksmodus: Zählerstand Bezugsenergie, bis zu 6 Stellen und 3 Nachkommastellen."),
               WriteValue::ImportEnergy, energy, texts::kCliRangeEnergy),
        Option(QStringLiteral("kWh"), QStringLiteral("Werksmodus: Zählerstand Abgabeenergie."), WriteValue::ExportEnergy,
               energy, texts::kCliRangeEnergy),
        Option(QStringLiteral("TT.MM.JJ|now"), QStringLiteral("Werksmodus: Fertigungsdatum; now: Datum des PC."),
               WriteValue::FabricationDate, QStringLiteral("now|[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"), texts::kCliRangeDate),
        Option(QStringLiteral("XYZ"), QStringLiteral("Werksmodus: Herstellerkürzel, drei Buchstaben."),
               WriteValue::Manufacturer, QStringLiteral("[A-Za-z]{3}"), texts::kCliRangeManufacturer),
        Option(QStringLiteral("A1|A2|A3"),
               QStringLiteral("Werksmodus: Nennstrom. Nicht angegebene Kennwerte bleiben, wie gelesen."),
               WriteValue::RatedCurrent, QString(), QString()),
        Option(QStringLiteral("U3|U6|U7"), QStringLiteral("Werksmodus: Eingangsspannung."), WriteValue::InputVoltage,
               QString(), QString()),
        Option(QStringLiteral("K2250|K2270"), QStringLiteral("Werksmodus: Gerätetyp."), WriteValue::DeviceType,
               QString(), QString()),
    };
    return options;
}

} // namespace cli
