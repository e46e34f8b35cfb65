#include "write_options.h"

namespace cli {

namespace {

// A row of the table, named as the value's own row names it.
WriteOption Option(const QString &valueName, const QString &help, meter::WriteValue value)
{
    const meter::WriteValueInfo &info = meter::Describe(value);
    return {info.option, valueName, help, info.jsonKey, value};
}

} // namespace

const QList<WriteOption> &WriteOptions()
{
    using meter::WriteValue;
    // In the order of the help; name, JSON key and form are the value's own.
    static const QList<WriteOption> options{
        Option(QStringLiteral("n"), QStringLiteral("Neue Primäradresse 0..250."), WriteValue::PrimaryAddress),
        Option(QStringLiteral("ziffern"), QStringLiteral("ID/Sekundäradresse, bis zu 8 Ziffern."), WriteValue::Id),
        Option(QStringLiteral("TT.MM.JJ_hh:mm"), QStringLiteral("Nächster Stichtag."), WriteValue::NextDue),
        Option(QStringLiteral("TT.MM.JJ_hh:mm|now"), QStringLiteral("Zähleruhr stellen; now: Datum und Uhrzeit des PC."),
               WriteValue::Clock),
        Option(QStringLiteral("kWh"),
               QStringLiteral("Werksmodus: Zählerstand Bezugsenergie, bis zu 6 Stellen und 3 Nachkommastellen."),
               WriteValue::ImportEnergy),
        Option(QStringLiteral("kWh"), QStringLiteral("Werksmodus: Zählerstand Abgabeenergie."), WriteValue::ExportEnergy),
        Option(QStringLiteral("TT.MM.JJ|now"), QStringLiteral("Werksmodus: Fertigungsdatum; now: Datum des PC."),
               WriteValue::FabricationDate),
        Option(QStringLiteral("XYZ"), QStringLiteral("Werksmodus: Herstellerkürzel, drei Buchstaben."),
               WriteValue::Manufacturer),
        Option(QStringLiteral("A1|A2|A3"),
               QStringLiteral("Werksmodus: Nennstrom. Nicht angegebene Kennwerte bleiben, wie gelesen."),
               WriteValue::RatedCurrent),
        Option(QStringLiteral("U3|U6|U7"), QStringLiteral("Werksmodus: Eingangsspannung."), WriteValue::InputVoltage),
        Option(QStringLiteral("K2250|K2270"), QStringLiteral("Werksmodus: Gerätetyp."), WriteValue::DeviceType),
    };
    return options;
}

} // namespace cli
