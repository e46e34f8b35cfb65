/*
 * Turns decoded M-Bus records into German text, either as one line (RecordName, RecordValueText,
 * RecordFaultText) or split into table columns (RecordTableColumns). Both ways share the same
 * helpers: QuantityName translates the key, ForDisplay picks the unit and its power of ten, and
 * NumberText applies that power to the value. Unit and number belong together, so the shift from
 * ForDisplay has to reach NumberText whenever its unit is shown. The functions read the record and
 * constant tables only and keep no state between calls.
 */
#include "record_names.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <cmath>
#include <algorithm>
#include <iterator>
#include <string_view>

namespace meter {

namespace {

// One table entry: an ASCII key and its translation. The German text is read up to its terminating
// zero, so it has to be a null-terminated literal.
struct Name {
    std::string_view key;
    const char16_t *german;
};

// German names of the quantity keys the decoder gives.
constexpr Name kQuantities[] = {
    {"energy", u"Energie"},
    {"volume", u"Volumen"},
    {"mass", u"Masse"},
    {"on_time", u"Einschaltdauer"},
    {"operating_time", u"Betriebsdauer"},
    {"power", u"Leistung"},
    {"volume_flow", u"Durchfluss"},
    {"mass_flow", u"Massenstrom"},
    {"flow_temperature", u"Vorlauftemperatur"},
    {"return_temperature", u"Rücklauftemperatur"},
    {"temperature_difference", u"Temperaturdifferenz"},
    {"external_temperature", u"Außentemperatur"},
    {"temperature", u"Temperatur"},
    {"pressure", u"Druck"},
    {"date", u"Datum"},
    {"date_time", u"Datum/Uhrzeit"},
    {"time", u"Uhrzeit"},
    {"hca_units", u"HKV-Einheiten"},
    {"averaging_duration", u"Mittelungsdauer"},
    {"actuality_duration", u"Aktualitätsdauer"},
    {"fabrication_number", u"Fabriknummer"},
    {"enhanced_identification", u"Erweiterte Identifikation"},
    {"bus_address", u"Busadresse"},
    {"any", u"Beliebiger Wert"},
    {"manufacturer_specific", u"Herstellerspezifisch"},
    {"plain_text_unit", u"Wert"},
    {"unknown", u"Unbekannt"},
    {"temperature_limit", u"Temperaturgrenzwert"},
    {"cumulation_count_max_power", u"Kumulationszähler Maximalleistung"},
    {"credit", u"Guthaben"},
    {"debit", u"Schuld"},
    {"voltage", u"Spannung"},
    {"current", u"Strom"},
    {"storage_interval", u"Speicherintervall"},
    {"duration_since_readout", u"Dauer seit Auslesung"},
    {"tariff_duration", u"Tarifdauer"},
    {"tariff_period", u"Tarifperiode"},
    {"duration_since_cumulation", u"Dauer seit Kumulation"},
    {"battery_operating_time", u"Batteriebetriebsdauer"},
    {"access_number", u"Zugriffsnummer"},
    {"medium", u"Medium"},
    {"manufacturer", u"Hersteller"},
    {"parameter_set", u"Parametersatz"},
    {"model_version", u"Modellversion"},
    {"hardware_version", u"Hardwareversion"},
    {"firmware_version", u"Firmwareversion"},
    {"software_version", u"Softwareversion"},
    {"customer_location", u"Kundenstandort"},
    {"customer", u"Kunde"},
    {"access_code_user", u"Zugangscode Benutzer"},
    {"access_code_operator", u"Zugangscode Betreiber"},
    {"access_code_system_operator", u"Zugangscode Systembetreiber"},
    {"access_code_developer", u"Zugangscode Entwickler"},
    {"password", u"Passwort"},
    {"error_flags", u"Fehlerflags"},
    {"error_mask", u"Fehlermaske"},
    {"security_key", u"Schlüssel"},
    {"digital_output", u"Digitalausgang"},
    {"digital_input", u"Digitaleingang"},
    {"baud_rate", u"Baudrate"},
    {"response_delay", u"Antwortverzögerung"},
    {"retry", u"Wiederholungen"},
    {"remote_control", u"Fernsteuerung"},
    {"first_storage_number", u"Erste Speichernummer"},
    {"last_storage_number", u"Letzte Speichernummer"},
    {"storage_block_size", u"Speicherblockgröße"},
    {"tariff_subunit_descriptor", u"Tarif-/Untereinheitenbeschreibung"},
    {"operator_specific", u"Betreiberspezifisch"},
    {"time_point_second", u"Sekunde"},
    {"tariff_start", u"Tarifbeginn"},
    {"dimensionless", u"Dimensionslos"},
    {"reset_counter", u"Rücksetzzähler"},
    {"cumulation_counter", u"Kumulationszähler"},
    {"control_signal", u"Steuersignal"},
    {"day_of_week", u"Wochentag"},
    {"week_number", u"Kalenderwoche"},
    {"day_change_time_point", u"Tageswechsel"},
    {"parameter_activation_state", u"Parameteraktivierung"},
    {"supplier_information", u"Lieferanteninformation"},
    {"battery_change", u"Batteriewechsel"},
    {"rf_level", u"Funkpegel"},
    {"daylight_saving", u"Sommerzeit"},
    {"listening_window", u"Empfangsfenster"},
    {"remaining_battery_lifetime", u"Restlebensdauer Batterie"},
    {"meter_stop_count", u"Anzahl Zählerstopps"},
    {"manufacturer_data_container", u"Herstellerdatencontainer"},
};

// Words of the suffixes a VIFE adds to a quantity key ("_upper_limit",
// "_lower_limit_exceed_first_begin_date", "_negative_accumulation", ...).
constexpr Name kSuffixWords[] = {
    {"lower", u"unterer"},       {"upper", u"oberer"},          {"limit", u"Grenzwert"},
    {"exceed", u"Überschreitung"}, {"count", u"Anzahl"},         {"first", u"erste"},
    {"last", u"letzte"},          {"begin", u"Beginn"},          {"end", u"Ende"},
    {"date", u"Datum"},           {"duration", u"Dauer"},        {"during", u"während"},
    {"start", u"Start"},          {"future", u"Zukunftswert"},   {"uncorrected", u"unkorrigiert"},
    {"positive", u"nur positive"}, {"negative", u"nur negative"}, {"accumulation", u"Beiträge"},
    {"additive", u"additive"},    {"correction", u"Korrektur"},  {"per", u"pro"},
    {"input", u"Eingang"},        {"output", u"Ausgang"},        {"pulse", u"Impuls"},
};

// Linear search for an exact match. An unknown word comes back unchanged, so a suffix without a
// translation still appears, in its original form, instead of vanishing.
QString Lookup(const Name *begin, const Name *end, QStringView key)
{
    for (const Name *n = begin; n != end; ++n)
        if (key == QLatin1String(n->key.data(), qsizetype(n->key.size())))
            return QString::fromUtf16(n->german);
    return key.toString();
}

// The German name of a quantity key: the longest known key it begins with,
// then the words of the suffix after it.
struct GermanQuantity {
    QString name;
    QString suffix; // "" when the key is a known name itself
};

// Splits a key into a known quantity and its suffix. For "volume_flow_upper_limit" both "volume"
// and "volume_flow" fit; the longer one wins, giving "Durchfluss" with the suffix "oberer
// Grenzwert". Because length decides, the order of kQuantities does not matter.
GermanQuantity QuantityName(const QString &key)
{
    const Name *best = nullptr;
    for (const Name &n : kQuantities) {
        const QLatin1String k(n.key.data(), qsizetype(n.key.size()));
        // A known key counts only when the whole key or a part up to an underscore matches;
        // otherwise "time" would also claim a key such as "timer". The size comparison comes first
        // and keeps at() from reading past the end when both are equally long.
        if (key.startsWith(k) && (key.size() == k.size() || key.at(k.size()) == u'_')
            && (!best || n.key.size() > best->key.size()))
            best = &n;
    }
    // An unknown quantity is shown by its raw key, with no attempt to translate words inside it.
    if (!best)
        return {key, {}};
    GermanQuantity g{QString::fromUtf16(best->german), {}};
    QStringList words;
    // The rest begins with the underscore that follows the known key; skipping empty parts drops
    // the empty piece in front of it. When the key matched whole, the rest is empty and so is the
    // suffix.
    for (const QString &w : key.mid(qsizetype(best->key.size())).split(u'_', Qt::SkipEmptyParts))
        words << Lookup(std::begin(kSuffixWords), std::end(kSuffixWords), w);
    g.suffix = words.join(u' ');
    return g;
}

// The unit shown in German lines, and the power of ten the value is shifted
// by for it: kWh for Wh, kW for W, GJ for J, GJ/h for J/h, m³ for m3.
struct DisplayUnit {
    QString unit;
    int shift = 0; // display value = value * 10^shift
};

// Compares only the beginning of the unit and carries the remainder over, so "J/h" becomes "GJ/h"
// with shift -9 and "m3/h" becomes "m³/h" with shift 0. The comparison is case-sensitive, and a
// unit that fits no entry stays as it is, unshifted.
DisplayUnit ForDisplay(const QString &unit)
{
    struct Prefix {
        const char16_t *si;
        const char16_t *shown;
        int shift;
    };
    static constexpr Prefix kPrefixes[] = {
        {u"Wh", u"kWh", -3}, {u"W", u"kW", -3}, {u"J", u"GJ", -9}, {u"m3", u"m³", 0},
    };
    for (const Prefix &p : kPrefixes) {
        const QString si = QString::fromUtf16(p.si);
        if (unit.startsWith(si))
            return {QString::fromUtf16(p.shown) + unit.mid(si.size()), p.shift};
    }
    return {unit, 0};
}

// mantissa * 10^exponent exactly, with a decimal comma: 56108, -2 -> "561,08".
QString ExactDecimal(int64_t mantissa, int exponent)
{
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit into
    // int64_t.
    const uint64_t magnitude = mantissa < 0 ? uint64_t(0) - uint64_t(mantissa) : uint64_t(mantissa);
    QString digits = QString::number(magnitude);
    if (exponent >= 0) {
        // Zero stays "0" here; appending would turn it into "000" for an exponent of 2.
        if (magnitude != 0)
            digits += QString(exponent, u'0');
    } else {
        const int decimals = -exponent;
        // Pads until one digit stands in front of the comma: 5 with exponent -3 becomes "0005" and
        // then "0,005". Zero with exponent -2 gives "0,00", so the decimals of the record's
        // resolution are kept.
        if (digits.size() <= decimals)
            digits = QString(decimals + 1 - digits.size(), u'0') + digits;
        digits.insert(digits.size() - decimals, u',');
    }
    return mantissa < 0 ? u'-' + digits : digits;
}

QString NumberText(const DataRecord &r, int shift)
{
    // For an exact record the shift is just added to the exponent, so no binary rounding occurs:
    // mantissa 12345 with exponent 2 in Wh and shift -3 gives exponent -1, "1234,5" in kWh.
    if (r.exact)
        return ExactDecimal(r.mantissa, r.exponent + shift);
    // Other values are scaled as double and cut to 12 significant digits; the 'g' format may
    // switch to exponent notation for very large or small ones. QString::number writes a point
    // whatever the locale, which is why the replacement below is enough.
    QString t = QString::number(r.value * std::pow(10.0, shift), 'g', 12);
    return t.replace(u'.', u',');
}

// ISO 8601 texts of the decoder in German notation.
QString GermanDateText(const DataRecord &r)
{
    switch (r.kind) {
    case ValueKind::Date:
        // A text that is no valid ISO date gives an invalid QDate, whose toString is empty, so the
        // value then shows as nothing.
        return QDate::fromString(r.text, Qt::ISODate).toString(QStringLiteral("dd.MM.yyyy"));
    case ValueKind::DateTime: {
        const QDateTime dt = QDateTime::fromString(r.text, Qt::ISODate);
        // Seconds are shown only when the source text has them: "2024-01-31T12:30" has one colon
        // and becomes "31.01.2024 12:30", without invented ":00" seconds.
        const bool seconds = r.text.count(u':') >= 2;
        return dt.toString(seconds ? QStringLiteral("dd.MM.yyyy hh:mm:ss") : QStringLiteral("dd.MM.yyyy hh:mm"));
    }
    default:
        return r.text;
    }
}

QString RecordErrorText(RecordError e)
{
    // There is no default branch: an enumerator added later without a case ends at the empty text
    // below, and RecordFaultText would then show "[Fehler: ]".
    switch (e) {
    case RecordError::None: return {};
    case RecordError::DifChainTruncated: return QStringLiteral("DIF-Kette unvollständig");
    case RecordError::VifChainTruncated: return QStringLiteral("VIF-Kette unvollständig");
    case RecordError::UnitTextTruncated: return QStringLiteral("Einheitentext unvollständig");
    case RecordError::DataTruncated: return QStringLiteral("Datenfeld unvollständig");
    case RecordError::ReservedCoding: return QStringLiteral("reservierte Codierung");
    case RecordError::TooManyExtensions: return QStringLiteral("mehr als 10 Erweiterungen");
    case RecordError::TypeMismatch: return QStringLiteral("Datenfeld passt zu keinem Datumstyp");
    }
    return {};
}

QString FunctionText(RecordFunction f)
{
    switch (f) {
    // An instantaneous value is the ordinary case and gets no text, so RecordName adds no detail
    // for it.
    case RecordFunction::Instantaneous: return {};
    case RecordFunction::Maximum: return QStringLiteral("Maximum");
    case RecordFunction::Minimum: return QStringLiteral("Minimum");
    case RecordFunction::Error: return QStringLiteral("Wert im Fehlerzustand");
    }
    return {};
}

QString Hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

} // namespace

// The names sit in two tables with a gap between them: 0x00 to 0x0F index the first directly, 0x15
// to 0x19 the second after subtracting 0x15, so 0x16 gives "Kaltwasser". Codes in the gap (0x10 to
// 0x14) and from 0x1A on give "unbekannt". The order of the entries is the coding; a new one may
// only go at the end of its table.
QString MediumName(uint8_t medium)
{
    static constexpr const char16_t *kNames[] = {
        u"Sonstiges", u"Öl", u"Elektrizität", u"Gas", u"Wärme (Rücklauf)", u"Dampf", u"Warmwasser", u"Wasser",
        u"Heizkostenverteiler", u"Druckluft", u"Kälte (Rücklauf)", u"Kälte (Vorlauf)", u"Wärme (Vorlauf)",
        u"Wärme/Kälte", u"Bus/System", u"Unbekanntes Medium",
    };
    static constexpr const char16_t *kNames15[] = {
        u"Heißwasser", u"Kaltwasser", u"Warm-/Kaltwasser", u"Druck", u"A/D-Wandler",
    };
    if (medium < std::size(kNames))
        return QString::fromUtf16(kNames[medium]);
    if (medium >= 0x15 && medium < 0x15 + std::size(kNames15))
        return QString::fromUtf16(kNames15[medium - 0x15]);
    return QStringLiteral("unbekannt");
}

// Builds the quantity name with its details in parentheses, in the order suffix, function,
// storage, tariff, subunit. A maximum of "energy" with storage 1 and tariff 2 reads "Energie
// (Maximum, Speicher 1, Tarif 2)". Zero numbers are left out, and without details the parentheses
// go too.
QString RecordName(const DataRecord &r)
{
    const GermanQuantity q = QuantityName(r.quantity);
    QStringList details;
    if (!q.suffix.isEmpty())
        details << q.suffix;
    if (const QString f = FunctionText(r.function); !f.isEmpty())
        details << f;
    if (r.storage != 0)
        details << QStringLiteral("Speicher %1").arg(r.storage);
    if (r.tariff != 0)
        details << QStringLiteral("Tarif %1").arg(r.tariff);
    if (r.subunit != 0)
        details << QStringLiteral("Untereinheit %1").arg(r.subunit);
    return details.isEmpty() ? q.name : q.name + QStringLiteral(" (%1)").arg(details.join(QStringLiteral(", ")));
}

// Gives the value with its unit but without fault marks; those come from RecordFaultText, which a
// caller has to append itself.
QString RecordValueText(const DataRecord &r)
{
    switch (r.kind) {
    case ValueKind::None:
        return QStringLiteral("ungültig");
    case ValueKind::Number: {
        const DisplayUnit u = ForDisplay(r.unit);
        const QString number = NumberText(r, u.shift);
        // Without a unit the separating space is dropped too, so no text ends in a blank.
        return u.unit.isEmpty() ? number : number + u' ' + u.unit;
    }
    case ValueKind::Date:
    case ValueKind::DateTime:
        return GermanDateText(r);
    case ValueKind::Text:
    case ValueKind::Time:
    case ValueKind::Bytes:
        return r.text;
    }
    return {};
}

// Each mark starts with a space so that the result can be appended directly to a value. The code
// sent by the meter and the decoding error are independent: both, one or neither may appear, and a
// record without faults gives an empty text.
QString RecordFaultText(const DataRecord &r)
{
    QString text;
    if (r.vifeErrorCode != 0)
        text += QStringLiteral(" [Fehlercode des Zählers: %1]").arg(r.vifeErrorCode);
    if (r.error != RecordError::None)
        text += QStringLiteral(" [Fehler: %1]").arg(RecordErrorText(r.error));
    return text;
}

// Unlike RecordName, this joins the suffix to the quantity with a space and gives the function its
// own column; storage, tariff and subunit are not filled in here.
RecordColumns RecordTableColumns(const DataRecord &r)
{
    RecordColumns c;
    c.function = FunctionText(r.function);
    const GermanQuantity q = QuantityName(r.quantity);
    c.quantity = q.suffix.isEmpty() ? q.name : q.name + u' ' + q.suffix;
    if (r.kind == ValueKind::Number) {
        const DisplayUnit u = ForDisplay(r.unit);
        c.value = NumberText(r, u.shift);
        c.unit = u.unit;
        // The numeric column is set only for a record without faults; otherwise it keeps its
        // initial state while the text column still shows the digits. It uses the same shift as
        // the text, so 1500 Wh gives 1.5 next to "kWh".
        if (r.vifeErrorCode == 0 && r.error == RecordError::None)
            c.number = r.value * std::pow(10.0, u.shift);
    } else {
        // For other kinds the unit column stays as initialised, and the text is the one
        // RecordValueText gives, such as "ungültig" for a record without a value.
        c.value = RecordValueText(r);
    }
    // Appended after either branch, so numbers and other kinds both carry their fault marks in the
    // text column.
    c.value += RecordFaultText(r);
    return c;
}

// The ci argument matters for NotVariableData alone, where it is shown as two hex digits: 0x70
// gives "CI 70: keine variable Datenstruktur". With no error the text is empty.
QString StructureErrorText(StructureError error, uint8_t ci)
{
    switch (error) {
    case StructureError::None: break;
    case StructureError::NotVariableData:
        return QStringLiteral("CI %1: keine variable Datenstruktur").arg(Hex(QByteArray(1, char(ci))));
    case StructureError::HeaderTruncated: return QStringLiteral("Datenkopf unvollständig");
    case StructureError::Encrypted: return QStringLiteral("verschlüsselt");
    case StructureError::EncryptedOrUnreadable: return QStringLiteral("verschlüsselt oder nicht lesbar");
    }
    return QString();
}

} // namespace meter
