/*
 * Turns a meter's header, its raw answer and its decoded records into what the command line
 * prints: German "Label: value" text or one JSON object. Decoding is left to the meter functions;
 * the code here picks, formats and orders their results. JoinRecords comes first when records were
 * read: it merges the telegrams into one ReadRecords, which RecordsText prints and MeterJson takes
 * as an optional part. Nothing is kept between calls, so each result depends on its arguments
 * alone.
 */
#include "cli_output.h"

#include "meter_response.h"
#include "record_output.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {

namespace {

// One "Label: value" line, values aligned in one column.
QString Line(const QString &label, const QString &value)
{
    // The negative width pads on the right: label and colon fill 27 characters, so values start at
    // column 29. The longest label used here, "Stichtag Energie (Abgabe)", takes 26 with its
    // colon; one over 26 characters would push its value out of line. The value is filled in last,
    // so a percent sign in it is not taken for a placeholder.
    return QStringLiteral("%1 %2\n").arg(label + u':', -27).arg(value);
}

QString YesNo(bool set) { return set ? QStringLiteral("ja") : QStringLiteral("nein"); }

QString Item(const auto &items, int index)
{
    // An index outside the table yields a null string, which shows as an empty value in the text
    // and as "" in the JSON.
    if (index < 0 || size_t(index) >= items.size())
        return QString();
    return QString::fromLatin1(items[size_t(index)].data(), qsizetype(items[size_t(index)].size()));
}

// Minimal JSON writer: keys in the order written, strings escaped, numbers
// taken as literal text so that "12.345" stays exactly that.
class JsonObject {
public:
    // The literal goes in unquoted and unchecked, so the caller must pass text that already is a
    // JSON number.
    JsonObject &number(const QString &key, const QString &literal) { return raw(key, literal); }
    JsonObject &number(const QString &key, qint64 value) { return raw(key, QString::number(value)); }
    JsonObject &boolean(const QString &key, bool value)
    {
        return raw(key, value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    JsonObject &string(const QString &key, const QString &value) { return raw(key, Quoted(value)); }
    // A date: `key` holds ISO 8601 or null when it is no valid date, `key`
    // + "Text" the window's text.
    JsonObject &date(const QString &key, const QString &iso, const QString &windowText)
    {
        // Both keys are written in either case, so a reader can rely on them: without a valid date
        // "clock" is null while "clockText" still shows what the window shows.
        raw(key, iso.isEmpty() ? QStringLiteral("null") : Quoted(iso));
        return string(key + QStringLiteral("Text"), windowText);
    }
    // The inner object is turned into text at this moment. Members added to it afterwards do not
    // appear here, so fill it first.
    JsonObject &object(const QString &key, const JsonObject &inner) { return raw(key, inner.text()); }
    JsonObject &array(const QString &key, const QJsonArray &items)
    {
        // Qt writes the objects inside the array itself, with their keys sorted by name; the order
        // of writing holds only for members added through this class.
        return raw(key, QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact)));
    }
    QString text() const { return u'{' + m_members.join(u',') + u'}'; }

private:
    JsonObject &raw(const QString &key, const QString &value)
    {
        // Every member passes through here. The key is escaped, the value is taken as finished
        // JSON, and a repeated key is not noticed but written twice.
        m_members.append(Quoted(key) + u':' + value);
        return *this;
    }
    static QString Quoted(const QString &s)
    {
        QString q = QStringLiteral("\"");
        for (QChar c : s) {
            if (c == u'"' || c == u'\\')
                q += u'\\' + QString(c);
            else if (c.unicode() < 0x20)
                q += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                q += c;
        }
        return q + u'"';
    }
    QStringList m_members;
};


// The ID is written as a string, so leading zeros survive; the other fields except the
// manufacturer are plain numbers.
void AddIdentity(JsonObject &j, const TMeterHeader &h)
{
    j.string(QStringLiteral("manufacturer"), h.Manufacturer)
        .number(QStringLiteral("generation"), h.Version)
        .string(QStringLiteral("id"), h.Id)
        .number(QStringLiteral("primaryAddress"), h.PrimaryAddress)
        .number(QStringLiteral("medium"), h.Medium)
        .number(QStringLiteral("accessNumber"), h.AccessNumber)
        .number(QStringLiteral("status"), h.Status);
}

// The records as meter::RecordsJson gives them, with a time point without
// seconds completed to ":00", as every time point of this JSON carries them.
QJsonArray RecordsWithSeconds(const QList<meter::DataRecord> &records)
{
    // The loop pairs both lists by index, which relies on RecordsJson giving one item per record
    // in the same order.
    QJsonArray items = meter::RecordsJson(records);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const meter::DataRecord &r = records[i];
        // Sixteen characters is the length of a time point to the minute, such as
        // 2024-05-17T08:30. Any other length is left alone, so seconds are not appended to a text
        // that has them.
        if (r.kind != meter::ValueKind::DateTime || r.text.size() != 16)
            continue;
        // toObject() returns a copy, so the changed item has to be stored back into the array
        // below.
        QJsonObject item = items[i].toObject();
        item.insert(QStringLiteral("value"), r.text + QStringLiteral(":00"));
        items[i] = item;
    }
    return items;
}

} // namespace

// Returns an empty string for anything that is no calendar date, which JsonObject::date turns into
// null. Year 24, month 2, day 29 gives "2024-02-29"; the same day in year 23 gives "".
QString IsoDate(const meter::DateTimeParts &d)
{
    // The meter keeps a two-digit year; it counts from 2000.
    if (d.year < 0 || d.year > 99 || !QDate::isValid(2000 + d.year, d.month, d.day))
        return QString();
    return QDate(2000 + d.year, d.month, d.day).toString(Qt::ISODate);
}

// Builds on IsoDate, so a bad date empties the whole result, as does an hour above 23 or a minute
// above 59. Hour 8 and minute 5 become "T08:05:00".
QString IsoDateTime(const meter::DateTimeParts &t)
{
    const QString date = IsoDate(t);
    if (date.isEmpty() || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59)
        return QString();
    // With seconds, which the meter does not keep, so that every ISO 8601
    // parser takes it.
    return QStringLiteral("%1T%2:%3:00").arg(date).arg(t.hour, 2, 10, QLatin1Char('0')).arg(t.minute, 2, 10,
                                                                                             QLatin1Char('0'));
}

QString IdentityText(const TMeterHeader &header)
{
    const meter::IdentityTexts id = meter::IdentityFromHeader(header);
    return Line(QStringLiteral("Hersteller"), id.hersteller) + Line(QStringLiteral("Generation"), id.generation)
        + Line(QStringLiteral("ID/Sek.-Adr."), id.id) + Line(QStringLiteral("Primäradresse"), id.pAdr)
        + Line(QStringLiteral("Status"), id.status);
}

// The units are added here and not in the decoded strings, because MeterJson writes those same
// strings as bare numbers.
QString MeterText(const TMeterHeader &header, const QByteArray &answer)
{
    const meter::MeterData d = meter::DecodeMeterData(answer, header.Status);
    const QString kWh = QStringLiteral(" kWh");
    const QString kW = QStringLiteral(" kW");
    return IdentityText(header)
        + Line(QStringLiteral("Perm. Fehler"), YesNo(d.flags.pErr))
        + Line(QStringLiteral("Temp. Fehler"), YesNo(d.flags.tErr))
        + Line(QStringLiteral("Appl.-Fehler"), YesNo(d.flags.appErr))
        + Line(QStringLiteral("Leistungsfehler"), YesNo(d.flags.lErr))
        + Line(QStringLiteral("Phasenfehler"), YesNo(d.flags.phErr))
        + Line(QStringLiteral("Drehfeldfehler"), YesNo(d.flags.drErr))
        + Line(QStringLiteral("Zeitpunkt"), d.azp)
        + Line(QStringLiteral("Energie (Bezug)"), d.aeb + kWh)
        + Line(QStringLiteral("Energie (Abgabe)"), d.aea + kWh)
        + Line(QStringLiteral("Leistung (Bezug)"), d.lb + kW)
        + Line(QStringLiteral("Leistung (Abgabe)"), d.la + kW)
        + Line(QStringLiteral("Letzter Stichtag"), d.st)
        + Line(QStringLiteral("Stichtag Energie (Bezug)"), d.seb + kWh)
        + Line(QStringLiteral("Stichtag Energie (Abgabe)"), d.sea + kWh)
        + Line(QStringLiteral("Nächster Stichtag"), d.nst)
        + Line(QStringLiteral("Fert.-Datum"), d.fda)
        + Line(QStringLiteral("Nennstrom"), Item(meter::kNsItems, d.characteristics.ns))
        + Line(QStringLiteral("Eingangsspannung"), Item(meter::kEsItems, d.characteristics.es))
        + Line(QStringLiteral("Gerätetyp"), Item(meter::kBgItems, d.characteristics.bg));
}

// Flattens the telegrams into one list, keeping their order and that of the records within them.
// The number of records can be smaller than the sum over the telegrams, as empty continuation
// markers are dropped.
ReadRecords JoinRecords(const QList<meter::VariableData> &telegrams, bool moreRecords)
{
    ReadRecords joined;
    joined.telegrams = int(telegrams.size());
    joined.moreRecords = moreRecords;
    if (!telegrams.isEmpty()) {
        // Error and CI are taken from the first telegram only; with no telegram at all they keep
        // the defaults of ReadRecords.
        joined.error = telegrams.first().error;
        joined.ci = telegrams.first().header.ci;
    }
    for (const meter::VariableData &t : telegrams) {
        for (const meter::DataRecord &r : t.records) {
            // A DIF 0x1F with nothing behind it only says that another
            // telegram follows: the telegram count tells that already.
            if (r.dif == QByteArray(1, char(meter::kDifManufacturerDataMore)) && r.data.isEmpty())
                continue;
            joined.records.append(r);
        }
    }
    return joined;
}

QString RecordsText(const TMeterHeader &header, const ReadRecords &r)
{
    // Two upper-case digits with a leading zero: 7 becomes "07", 122 becomes "7A".
    const auto hex2 = [](uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); };
    QString telegrams = QString::number(r.telegrams);
    if (r.moreRecords)
        telegrams += QStringLiteral(" (Grenze --max-telegrams erreicht, der Zähler hat weitere Datensätze)");
    QString count = QString::number(r.records.size());
    // A structure error is appended to the count, for example "0 (verschlüsselt)". There is no
    // default branch, so a compiler with switch warnings on can point out a newly added error
    // value.
    switch (r.error) {
    case meter::StructureError::None: break;
    case meter::StructureError::NotVariableData:
        count += QStringLiteral(" (CI %1: keine variable Datenstruktur)").arg(hex2(r.ci));
        break;
    case meter::StructureError::HeaderTruncated: count += QStringLiteral(" (Datenkopf unvollständig)"); break;
    case meter::StructureError::Encrypted: count += QStringLiteral(" (verschlüsselt)"); break;
    }
    QString text = Line(QStringLiteral("Medium"), QStringLiteral("%1 (%2)").arg(meter::MediumName(header.Medium),
                                                                                hex2(header.Medium)))
        + Line(QStringLiteral("Telegramme"), telegrams) + Line(QStringLiteral("Datensätze"), count);
    for (const meter::DataRecord &record : r.records)
        text += QStringLiteral("  ") + meter::RecordLogLine(record) + u'\n';
    return text;
}

// An unknown meter gets no decoded values, only address, identity and raw bytes. A null `records`
// leaves out the three record keys, whereas an empty ReadRecords still writes them, with an empty
// array.
QString MeterJson(uint8_t address, const TMeterHeader &header, const QByteArray &answer, bool known,
                  const ReadRecords *records)
{
    JsonObject j;
    j.number(QStringLiteral("address"), address).boolean(QStringLiteral("known"), known);
    AddIdentity(j, header);
    if (known) {
        // The answer is decoded twice: `d` holds the display texts and number literals, `v` the
        // date parts that the ISO forms are built from.
        const meter::MeterData d = meter::DecodeMeterData(answer, header.Status);
        const meter::MeterValues v = meter::DecodeMeterValues(answer);
        JsonObject errors;
        errors.boolean(QStringLiteral("permanent"), d.flags.pErr)
            .boolean(QStringLiteral("temporary"), d.flags.tErr)
            .boolean(QStringLiteral("application"), d.flags.appErr)
            .boolean(QStringLiteral("power"), d.flags.lErr)
            .boolean(QStringLiteral("phase"), d.flags.phErr)
            .boolean(QStringLiteral("phaseSequence"), d.flags.drErr);
        j.object(QStringLiteral("errors"), errors)
            .date(QStringLiteral("clock"), IsoDateTime(v.clock), d.azp)
            .number(QStringLiteral("importEnergyKWh"), d.aeb)
            .number(QStringLiteral("exportEnergyKWh"), d.aea)
            .number(QStringLiteral("importPowerKW"), d.lb)
            .number(QStringLiteral("exportPowerKW"), d.la)
            .date(QStringLiteral("lastDueDate"), IsoDateTime(v.lastDueDate), d.st)
            .number(QStringLiteral("dueImportEnergyKWh"), d.seb)
            .number(QStringLiteral("dueExportEnergyKWh"), d.sea)
            .date(QStringLiteral("nextDueDate"), IsoDateTime(v.nextDueDate), d.nst)
            .date(QStringLiteral("fabricationDate"), IsoDate(v.fabricationDate), d.fda)
            .string(QStringLiteral("ratedCurrent"), Item(meter::kNsItems, d.characteristics.ns))
            .string(QStringLiteral("inputVoltage"), Item(meter::kEsItems, d.characteristics.es))
            .string(QStringLiteral("deviceType"), Item(meter::kBgItems, d.characteristics.bg))
            .number(QStringLiteral("characteristics"), v.characteristics);
    }
    if (records) {
        j.number(QStringLiteral("telegrams"), records->telegrams)
            .boolean(QStringLiteral("moreRecords"), records->moreRecords)
            .array(QStringLiteral("records"), RecordsWithSeconds(records->records));
    }
    // Written whether or not the meter is known, so the undecoded answer is always at hand; an
    // empty answer gives "".
    j.string(QStringLiteral("rawHex"), QString::fromLatin1(answer.toHex().toUpper()));
    return j.text();
}

} // namespace cli
